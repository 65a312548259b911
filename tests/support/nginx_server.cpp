/*
 * Runs nginx as a child process on a loopback port and reads back which targets it was asked for.
 * The constructor writes a configuration built from the served folder, the options and a probed
 * port into the object's temporary folder, then starts nginx on it and waits for the port. Pid
 * file, logs and temp paths all lie in that folder, so requestLog only has to read a file there
 * and never talks to nginx.
 */
#include "support/nginx_server.h"

#include <fstream>
#include <stdexcept>
#include <thread>

namespace solvane::test {

namespace {

namespace fs = std::filesystem;

// With daemon and master_process off nginx stays one foreground process, so the process that was
// started is also the one process_.stop() ends.
std::string configuration(const fs::path& work, const fs::path& root, int port,
                          const NginxOptions& options) {
  const CertificateFiles& certificate = certificateFor(options.identity);
  const std::string w = hostPath(work);
  std::string text =
      "daemon off;\n"
      "master_process off;\n"
      "worker_processes 1;\n"
      "pid " +
      w +
      "/nginx.pid;\n"
      "error_log " +
      w +
      "/error.log warn;\n"
      "events { worker_connections 64; }\n"
      "http {\n"
      "  log_format targets '$request_uri';\n"
      "  access_log " +
      w +
      "/access.log targets;\n"
      "  client_body_temp_path " +
      w +
      "/body;\n"
      "  proxy_temp_path " +
      w +
      "/proxy;\n"
      "  fastcgi_temp_path " +
      w +
      "/fastcgi;\n"
      "  uwsgi_temp_path " +
      w +
      "/uwsgi;\n"
      "  scgi_temp_path " +
      w +
      "/scgi;\n"
      "  default_type application/octet-stream;\n" +
      options.httpDirectives +
      "\n  server {\n"
      "    listen 127.0.0.1:" +
      std::to_string(port) +
      " ssl http2;\n"
      "    server_name localhost;\n"
      "    ssl_certificate " +
      hostPath(certificate.certificate) +
      ";\n"
      "    ssl_certificate_key " +
      hostPath(certificate.key) +
      ";\n"
      "    root " +
      hostPath(fs::absolute(root)) + ";\n";
  // By default nginx compresses only text/html of 20 bytes or more; these two lines extend gzip to
  // octet-stream and to bodies of a single byte.
  if (options.gzip) text += "    gzip on;\n    gzip_types *;\n    gzip_min_length 1;\n";
  text += options.extraDirectives + "\n  }\n}\n";
  return text;
}

}  // namespace

NginxServer::NginxServer(const fs::path& root, NginxOptions options) {
  // The port is free when probed; another program may take it before nginx
  // binds, so a start that fails is tried again on a new port.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = freeLocalPort();
    const fs::path config = work_ / "nginx.conf";
    writeFile(config, configuration(work_.path(), root, port_, options));
    // The -e log takes messages from before the configuration is read, so a configuration nginx
    // rejects still shows up in the exception text.
    process_ = ServerProcess({"/usr/sbin/nginx", "-p", hostPath(work_.path()) + "/", "-e",
                              hostPath(work_ / "error.log"), "-c", hostPath(config)},
                             work_ / "output.log");
    if (waitForLocalPort(port_, process_, std::chrono::seconds(10))) return;
    process_.stop();
  }
  std::string log;
  if (fs::exists(work_ / "error.log")) log = readFile(work_ / "error.log");
  throw std::runtime_error("nginx did not start: " + log);
}

NginxServer::~NginxServer() { process_.stop(); }

std::string NginxServer::baseUrl() const { return "https://localhost:" + std::to_string(port_); }

std::vector<std::string> NginxServer::requestLog(std::size_t atLeast) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (true) {
    std::vector<std::string> targets;
    std::ifstream log(work_ / "access.log");
    for (std::string line; std::getline(log, line);) targets.push_back(line);
    // With `atLeast` 0 the first read is returned. At the deadline the lines found so far are
    // returned without an error, so a caller must check the count itself.
    if (targets.size() >= atLeast || std::chrono::steady_clock::now() >= deadline) return targets;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace solvane::test
