// Loopback ports for tests and benchmarks. Any thread.
#pragma once

namespace zuva::test {

// A port that was free on 127.0.0.1 a moment ago (another process may still take it first).
unsigned short free_port();
// Whether something accepts TCP connections on 127.0.0.1:port.
bool port_answers(unsigned short port);

}  // namespace zuva::test
