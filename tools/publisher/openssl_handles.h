#pragma once

// The publisher uses the launcher's owners for OpenSSL objects.

#include "net/openssl_handles.h"
