// A plain HTTP GET on loopback, for the monitoring endpoints tests read. Any thread; waits 5 s at most.
#pragma once

#include <string>

namespace zuva::test {

struct HttpAnswer {
  int status = 0;  // 0 when no answer came within 5 s
  std::string body;
};

HttpAnswer http_get(unsigned short port, const std::string& path);

}  // namespace zuva::test
