// A toolkit plugin that only shows that it was loaded: as soon as a process
// loads it, it leaves the file "loaded-<uid>" beside itself. The process tests
// offer it to the launcher through QT_PLUGIN_PATH and QT_QPA_GENERIC_PLUGINS.

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <QGenericPlugin>
#include <string>

namespace {

__attribute__((constructor)) void noteLoading() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&noteLoading), &info) == 0 || info.dli_fname == nullptr) {
    return;
  }
  std::string path(info.dli_fname);
  path = path.substr(0, path.rfind('/')) + "/loaded-" + std::to_string(getuid());
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd >= 0) close(fd);
}

}  // namespace

class MarkerPlugin : public QGenericPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "marker_plugin.json")

 public:
  QObject* create(const QString&, const QString&) override { return nullptr; }
};

#include "marker_plugin.moc"
