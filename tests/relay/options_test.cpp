/*
 * Checks how parse_relay_options turns a list of command-line words into a RelayOptions, and which
 * lists it refuses. The accepting tests pass a list and compare the fields that come back; their
 * lists carry either --plain or both --cert and --key, since a list with neither is an error. The
 * refusals run from one table: each row pairs a list with a piece of text, and the parameterized
 * test expects an OptionsError whose what() contains that text. The tests share no state, so they
 * can run in any order.
 */
#include <gtest/gtest.h>

#include "relay/options.hpp"

namespace zuva {
namespace {

using Args = std::vector<std::string>;

// The certificate and key are passed only because the parser demands them without --plain. The
// other values must come from the defaults, so a changed default has to be changed here as well.
TEST(RelayOptions, DefaultsAreTheProductValues) {
  const RelayOptions o = parse_relay_options({"--cert", "c.pem", "--key", "k.pem"});
  EXPECT_EQ(o.host, "0.0.0.0");
  EXPECT_EQ(o.port, 8765);
  EXPECT_FALSE(o.plain);
  EXPECT_EQ(o.cert_file, "c.pem");
  EXPECT_EQ(o.key_file, "k.pem");
  EXPECT_EQ(o.log_level, LogLevel::info);
  EXPECT_EQ(o.settings.resume_grace, std::chrono::seconds(120));
  EXPECT_EQ(o.settings.max_clients, 10000u);
  // 10 * 1024 * 1024 bytes, that is 10 MiB.
  EXPECT_EQ(o.settings.max_message_size, 10'485'760u);
  EXPECT_EQ(o.settings.max_queue_bytes, 32u * 1024 * 1024);
  EXPECT_EQ(o.settings.handshake_timeout, std::chrono::seconds(10));
  EXPECT_EQ(o.settings.ping_interval, std::chrono::seconds(20));
  EXPECT_EQ(o.settings.pong_timeout, std::chrono::seconds(30));
  EXPECT_EQ(o.settings.max_requests, 5u);
  EXPECT_EQ(o.settings.request_window, std::chrono::seconds(10));
  EXPECT_EQ(o.settings.address_requests, 30u);
  EXPECT_EQ(o.settings.address_window, std::chrono::seconds(60));
  EXPECT_EQ(o.settings.max_pending, 8u);
  EXPECT_EQ(o.settings.max_monitors, 64u);
  EXPECT_EQ(o.settings.max_away, 1000u);
  EXPECT_EQ(o.settings.refusal_delay, std::chrono::seconds(1));
  EXPECT_EQ(o.settings.log_window, std::chrono::seconds(60));
}

// The list mixes both spellings on purpose: "--max-pending", "2" as two words and "--max-away=7"
// as one. Each value differs from its default, so an option that was accepted but ignored would
// show.
TEST(RelayOptions, TheAbuseLimitsAreRead) {
  const RelayOptions o =
      parse_relay_options({"--plain", "--max-pending", "2", "--address-requests=11", "--max-monitors", "4",
                           "--refusal-delay", "0", "--address-window", "2", "--log-window", "0.5", "--max-away=7"});
  EXPECT_EQ(o.settings.max_pending, 2u);
  EXPECT_EQ(o.settings.address_requests, 11u);
  EXPECT_EQ(o.settings.max_monitors, 4u);
  // Zero is a legal refusal delay, and only a negative one is in the table of refusals.
  // --log-window and --ping-interval differ: for them zero is refused.
  EXPECT_EQ(o.settings.refusal_delay, std::chrono::milliseconds(0));
  EXPECT_EQ(o.settings.address_window, std::chrono::seconds(2));
  // Times are given in seconds and may have a fraction, which must survive the conversion: 0.5
  // becomes 500 ms, not 0.
  EXPECT_EQ(o.settings.log_window, std::chrono::milliseconds(500));
  EXPECT_EQ(o.settings.max_away, 7u);
}

// Again no value equals its default (port 9000 against 8765, 7 clients against 10000), so each
// check proves that the option was read.
TEST(RelayOptions, EveryOptionIsRead) {
  const RelayOptions o = parse_relay_options({"--listen", "127.0.0.1:9000", "--plain", "--resume-grace", "0.25",
                                              "--max-clients=7", "--log-level", "warning", "--ping-interval", "0.1",
                                              "--pong-timeout", "0.3", "--handshake-timeout", "0.2",
                                              "--request-window", "1.5"});
  EXPECT_EQ(o.host, "127.0.0.1");
  EXPECT_EQ(o.port, 9000);
  EXPECT_TRUE(o.plain);
  EXPECT_EQ(o.settings.resume_grace, std::chrono::milliseconds(250));
  EXPECT_EQ(o.settings.max_clients, 7u);
  EXPECT_EQ(o.log_level, LogLevel::warning);
  EXPECT_EQ(o.settings.ping_interval, std::chrono::milliseconds(100));
  EXPECT_EQ(o.settings.pong_timeout, std::chrono::milliseconds(300));
  EXPECT_EQ(o.settings.handshake_timeout, std::chrono::milliseconds(200));
  EXPECT_EQ(o.settings.request_window, std::chrono::milliseconds(1500));
}

TEST(RelayOptions, LimitsAndMetricsHaveSaneDefaultsAndAreRead) {
  const RelayOptions defaults = parse_relay_options({"--plain"});
  EXPECT_EQ(defaults.settings.max_per_address, 100u);
  EXPECT_EQ(defaults.settings.memory_budget, 1024u * 1024 * 1024);
  EXPECT_FALSE(defaults.metrics);
  // Zero can only come from leaving the option out: the table below refuses an explicit --threads
  // 0.
  EXPECT_EQ(defaults.threads, 0u) << "one per core";
  EXPECT_EQ(parse_relay_options({"--plain", "--threads", "3"}).threads, 3u);
  const RelayOptions o =
      parse_relay_options({"--plain", "--max-per-address", "3", "--memory-budget=64", "--metrics", "[::1]:9100"});
  EXPECT_EQ(o.settings.max_per_address, 3u);
  // The option counts in MiB while the field holds bytes: 64 becomes 64 * 1024 * 1024 =
  // 67,108,864.
  EXPECT_EQ(o.settings.memory_budget, 64u * 1024 * 1024);
  // ASSERT rather than EXPECT, because the next lines dereference metrics and must not run when it
  // is empty.
  ASSERT_TRUE(o.metrics);
  // The brackets keep the colons of the address apart from the one before the port, and they are
  // not part of the stored host.
  EXPECT_EQ(o.metrics->host, "::1");
  EXPECT_EQ(o.metrics->port, 9100);
}

TEST(RelayOptions, ClusterServersAndNodeName) {
  EXPECT_FALSE(parse_relay_options({"--plain"}).cluster) << "one node by default";
  const RelayOptions o =
      parse_relay_options({"--plain", "--cluster", "nats://10.0.0.1:4222,nats://[::1]:4223", "--node-name", "relay-2"});
  ASSERT_TRUE(o.cluster);
  EXPECT_EQ(o.cluster->servers, (std::vector<std::string>{"nats://10.0.0.1:4222", "nats://[::1]:4223"}));
  EXPECT_EQ(o.cluster->node_name, "relay-2");
  const RelayOptions unnamed = parse_relay_options({"--plain", "--cluster=nats://127.0.0.1:4222"});
  ASSERT_TRUE(unnamed.cluster);
  EXPECT_FALSE(unnamed.cluster->node_name.empty()) << "the host name stands in";
  // A node name with a dot is refused when given by hand (a.b in the table below), so the name
  // that stands in must not contain one either.
  EXPECT_EQ(unnamed.cluster->node_name.find('.'), std::string::npos);
}

TEST(RelayOptions, IPv6ListenAddressInBrackets) {
  const RelayOptions o = parse_relay_options({"--listen", "[::1]:8000", "--plain"});
  EXPECT_EQ(o.host, "::1");
  EXPECT_EQ(o.port, 8000);
}

// One row of the table. message_part needs to be only a piece of the error text, so the wording
// around it may change freely; it points to a string literal and owns nothing.
struct BadCase {
  Args args;
  const char* message_part;
};

class RelayOptionsRejects : public testing::TestWithParam<BadCase> {};

// The exception is caught by hand because its text matters, not just its type. FAIL() leaves the
// test when the parser accepts the list, and an exception of another type passes the handler and
// is reported by GoogleTest as a failure.
TEST_P(RelayOptionsRejects, WithAClearMessage) {
  try {
    parse_relay_options(GetParam().args);
    FAIL() << "accepted";
  } catch (const OptionsError& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().message_part), std::string::npos) << e.what();
  }
}

// Past the TLS rows each list has --plain and a single fault, so a missing certificate cannot be
// the reason for the refusal. Some values are well-formed numbers that still must not pass: nan
// and 1e12 as a time, 99999 and 70000 as a port (the highest is 65535). Rows have no names and are
// reported by their index from 0, so a row put in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Table, RelayOptionsRejects,
    testing::Values(BadCase{{}, "no TLS certificate"}, BadCase{{"--cert", "c.pem"}, "must be given together"},
                    BadCase{{"--key", "k.pem"}, "must be given together"},
                    BadCase{{"--plain", "--cert", "c", "--key", "k"}, "cannot be combined"},
                    BadCase{{"--plain", "--listen", "8765"}, "HOST:PORT"},
                    BadCase{{"--plain", "--listen", "h:99999"}, "port"},
                    BadCase{{"--plain", "--listen", "h:abc"}, "port"},
                    BadCase{{"--plain", "--resume-grace", "-1"}, "--resume-grace"},
                    BadCase{{"--plain", "--resume-grace", "soon"}, "--resume-grace"},
                    BadCase{{"--plain", "--resume-grace", "nan"}, "--resume-grace"},
                    BadCase{{"--plain", "--resume-grace", "1e12"}, "--resume-grace"},
                    BadCase{{"--plain", "--max-clients", "0"}, "--max-clients"},
                    BadCase{{"--plain", "--max-clients", "-5"}, "--max-clients"},
                    BadCase{{"--plain", "--max-clients", "10x"}, "--max-clients"},
                    BadCase{{"--plain", "--log-level", "debug"}, "info or warning"},
                    BadCase{{"--plain", "--ping-interval", "0"}, "--ping-interval"},
                    BadCase{{"--plain", "--max-clients"}, "needs a value"},
                    BadCase{{"--plain", "--verbose"}, "unknown option"},
                    BadCase{{"--plain", "--max-per-address", "0"}, "--max-per-address"},
                    BadCase{{"--plain", "--memory-budget", "lots"}, "--memory-budget"},
                    BadCase{{"--plain", "--metrics", "9100"}, "--metrics: expected HOST:PORT"},
                    BadCase{{"--plain", "--metrics", "h:70000"}, "--metrics: port"},
                    BadCase{{"--plain", "--max-pending", "0"}, "--max-pending"},
                    BadCase{{"--plain", "--threads", "0"}, "--threads"},
                    BadCase{{"--plain", "--threads", "5000"}, "--threads: at most 1024"},
                    BadCase{{"--plain", "--address-requests", "many"}, "--address-requests"},
                    BadCase{{"--plain", "--max-monitors", "-1"}, "--max-monitors"},
                    BadCase{{"--plain", "--max-away", "0"}, "--max-away"},
                    BadCase{{"--plain", "--refusal-delay", "-0.5"}, "--refusal-delay"},
                    BadCase{{"--plain", "--log-window", "0"}, "--log-window"},
                    BadCase{{"--plain", "--cluster", "127.0.0.1:4222"}, "--cluster: expected nats://"},
                    BadCase{{"--plain", "--cluster", "nats://a:1,b:2"}, "--cluster: expected nats://"},
                    BadCase{{"--plain", "--cluster", "nats://a:0"}, "--cluster: port"},
                    BadCase{{"--plain", "--cluster", "nats://a"}, "--cluster: expected HOST:PORT"},
                    BadCase{{"--plain", "--node-name", "n1"}, "--node-name needs --cluster"},
                    BadCase{{"--plain", "--cluster", "nats://a:1", "--node-name", "a.b"}, "--node-name: up to 64"}));

}  // namespace
}  // namespace zuva
