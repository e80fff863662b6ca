// Read into the end-to-end client build ahead of the product's main, which starts its App with
// ZUVA_SERVER_URL: that build names this function there, so the relay URL comes from the end-to-end
// world at start (ZUVA_E2E_RELAY_URL) and every run puts its proxies on ports of its own. Main
// thread, once, before the App exists.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace zuva::test {

inline std::string e2e_relay_url() {
  const char* url = std::getenv("ZUVA_E2E_RELAY_URL");
  if (url == nullptr || *url == '\0') {
    std::fputs("ZUVA_E2E_RELAY_URL is not set: this client build is started by the end-to-end world\n", stderr);
    std::exit(2);
  }
  return url;
}

}  // namespace zuva::test
