// A cluster of nats-server processes with JetStream on loopback, each with a route to every other,
// on ports chosen at run time, their stores in a temporary directory removed at the end.
// One test thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace zuva::test {

class NatsCluster {
 public:
  // Whether the nats-server program is on PATH.
  static bool installed();

  // Starts the servers and waits until they have formed a cluster (throws if they do not).
  explicit NatsCluster(int servers = 3);
  // Stops every server still running and removes their stores.
  ~NatsCluster();
  NatsCluster(const NatsCluster&) = delete;
  NatsCluster& operator=(const NatsCluster&) = delete;

  // Every server's client URL, comma-separated, as --cluster takes them.
  std::string urls() const;
  // The server is gone at once, as when its machine fails.
  void kill(int server);

 private:
  // False when a server exited or the cluster did not form in time.
  bool _start(int servers);
  std::string _log(int server) const;

  std::string _directory;
  std::vector<unsigned short> _client_ports;
  std::vector<std::unique_ptr<ChildProcess>> _servers;
};

}  // namespace zuva::test
