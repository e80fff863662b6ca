/*
 * Runs several nats-server processes as one cluster, each with its own configuration, log and
 * store under a shared temporary directory. The constructor makes up to three attempts, each with
 * new ports, and an attempt counts only when every server reports itself healthy while all still
 * run. The vectors of client ports and processes share the server's index, so both are emptied
 * together between attempts.
 */
#include "support/nats_cluster.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <signal.h>
#include <stdexcept>

#include <unistd.h>

#include "support/http_get.hpp"
#include "support/ports.hpp"
#include "support/waiting.hpp"

namespace zuva::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string nats_server_path() {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= dirs.size();) {
    // Without a further colon the entry runs to the end of the string. For "/a:/b" the entries
    // start at 0 and 3, and the next start, 6, is past the size of 5 and ends the loop.
    const std::size_t colon = std::min(dirs.find(':', start), dirs.size());
    const fs::path candidate = fs::path(dirs.substr(start, colon - start)) / "nats-server";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = colon + 1;
  }
  return {};
}

}  // namespace

bool NatsCluster::installed() { return !nats_server_path().empty(); }

NatsCluster::NatsCluster(int servers) {
  char path[] = "/tmp/zuva-nats-test-XXXXXX";
  if (::mkdtemp(path) == nullptr) throw std::runtime_error("cannot create the NATS servers' directory");
  _directory = path;
  // A port found free may be taken by another process before the server binds it: start again.
  for (int attempt = 1;; ++attempt) {
    if (_start(servers)) return;
    // Destroying the ChildProcess objects stops this attempt's servers before the next one reuses
    // their configuration, log and store names.
    _servers.clear();
    _client_ports.clear();
    if (attempt == 3) {
      std::string logs;
      for (int i = 0; i < servers; ++i) logs += _log(i);
      // The logs are read before this removes them. The destructor does not run when the
      // constructor throws, so the directory has to go here.
      fs::remove_all(_directory);
      throw std::runtime_error("the NATS cluster did not form:\n" + logs);
    }
  }
}

std::string NatsCluster::_log(int server) const {
  std::ifstream file(_directory + "/n" + std::to_string(server) + ".log");
  return std::string(std::istreambuf_iterator<char>(file), {});
}

bool NatsCluster::_start(int servers) {
  std::vector<unsigned short> route_ports;
  std::vector<unsigned short> monitor_ports;
  // All ports are chosen before the first configuration is written, because each one lists the
  // routes to all servers, its own included.
  for (int i = 0; i < servers; ++i) {
    _client_ports.push_back(free_port());
    route_ports.push_back(free_port());
    monitor_ports.push_back(free_port());
  }
  std::string routes;
  for (const unsigned short port : route_ports) {
    routes += (routes.empty() ? "" : ", ") + std::string("nats-route://127.0.0.1:") + std::to_string(port);
  }
  for (int i = 0; i < servers; ++i) {
    const std::string name = "n" + std::to_string(i);
    const std::string config = _directory + "/" + name + ".conf";
    // A store left by a failed attempt would carry its old cluster state into this one.
    fs::remove_all(_directory + "/" + name);
    std::ofstream(config) << "server_name: " << name << "\n"
                          << "listen: 127.0.0.1:" << _client_ports[i] << "\n"
                          << "http: 127.0.0.1:" << monitor_ports[i] << "\n"
                          << "max_payload: 12MB\n"
                          << "jetstream { store_dir: \"" << _directory << "/" << name << "\" }\n"
                          << "cluster { name: zuva-test, listen: 127.0.0.1:" << route_ports[i] << ", routes: ["
                          << routes << "] }\n";
    _servers.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{nats_server_path(), "-c", config},
                                                      _directory + "/" + name + ".log"));
  }
  // Formed once every server's health check says that its JetStream is in contact with the leader.
  bool exited = false;
  const bool settled = eventually(
      [&] {
        bool formed = true;
        for (int i = 0; i < servers; ++i) {
          // One exit is remembered and ends the wait at once, as the cluster can then no longer
          // form as asked.
          exited = exited || !_servers[static_cast<std::size_t>(i)]->running();
          // The port is tried first because http_get throws when the connection is refused, which
          // is normal while a server starts.
          formed = formed && port_answers(monitor_ports[static_cast<std::size_t>(i)]) &&
                   http_get(monitor_ports[static_cast<std::size_t>(i)], "/healthz").status == 200;
        }
        return exited || formed;
      },
      20s);
  return settled && !exited;
}

NatsCluster::~NatsCluster() {
  // The servers stop before their stores are deleted, so none is still writing there. The error
  // code keeps remove_all from throwing out of the destructor.
  _servers.clear();
  std::error_code ignored;
  fs::remove_all(_directory, ignored);
}

std::string NatsCluster::urls() const {
  std::string urls;
  for (const unsigned short port : _client_ports) {
    urls += (urls.empty() ? "" : ",") + std::string("nats://127.0.0.1:") + std::to_string(port);
  }
  return urls;
}

// The stopped process keeps its place, so the other servers' indices stay valid and urls() still
// lists it. An index out of range throws.
void NatsCluster::kill(int server) { _servers.at(static_cast<std::size_t>(server))->stop(SIGKILL); }

}  // namespace zuva::test
