#include "relay/cluster_link.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <nats/nats.h>

#include "relay/identity.hpp"
#include "shared/log.hpp"

namespace zuva {

namespace asio = boost::asio;

namespace {

// A node's keys outlive it by at most this long; each is written again every third of it.
constexpr std::chrono::seconds KEY_EXPIRY{30};
constexpr std::chrono::seconds KEY_REFRESH = KEY_EXPIRY / 3;
// A NATS cluster that has just started needs a moment to elect JetStream's leaders.
constexpr std::chrono::seconds STARTUP_WAIT{30};
constexpr int MAX_REPLICAS = 5;
// Through the loss of a NATS server its JetStream leaders move: a call is tried again meanwhile.
constexpr std::chrono::seconds RETRY_TIME{10};
constexpr std::chrono::milliseconds RETRY_PAUSE{100};
constexpr std::int64_t CALL_TIMEOUT_MS = 2000;
// What the NATS client may hold for its server before the sender waits for it.
constexpr int MAX_BUFFERED = 4 * 1024 * 1024;
// An envelope's header and its node name, ID, address and features, beside the client's message.
constexpr std::size_t ENVELOPE_ROOM = 64 * 1024;
constexpr const char* ID_BUCKET = "zuva_relay_ids";
constexpr const char* TOKEN_BUCKET = "zuva_relay_tokens";
// Every node says it is alive on this subject, every HEARTBEAT.
constexpr const char* ALIVE_SUBJECT = "zuva-relay.alive";
constexpr std::chrono::seconds HEARTBEAT{1};

std::string node_subject(const std::string& node) { return "zuva-relay.node." + node; }


std::string status_text(natsStatus status) {
  const char* last = nats_GetLastError(nullptr);
  return std::string(natsStatus_GetText(status)) + (last != nullptr && *last != '\0' ? std::string(": ") + last : "");
}

// Calls again while the answer is neither a success nor "not found", for up to RETRY_TIME.
template <typename Call>
natsStatus patiently(Call&& call) {
  const auto deadline = std::chrono::steady_clock::now() + RETRY_TIME;
  for (;;) {
    const natsStatus status = call();
    if (status == NATS_OK || status == NATS_NOT_FOUND || std::chrono::steady_clock::now() > deadline) return status;
    std::this_thread::sleep_for(RETRY_PAUSE);
  }
}


// One io_context on a thread of its own, running until it is told to finish its work.
struct WorkThread {
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread thread{[this] { io.run(); }};
  void finish() {
    work.reset();
    if (thread.joinable()) thread.join();
  }
  ~WorkThread() { finish(); }
};

// The keys of one bucket that this node holds.
struct Bucket {
  const char* name;
  kvStore* kv = nullptr;
  std::set<std::string> held;
};

}  // namespace

struct ClusterLink::Impl {
  Impl(const ClusterOptions& options, std::size_t largest_message, asio::any_io_executor hub,
       std::function<void(std::string)> on_message, std::function<void(std::string)> on_alive)
      : node(options.node_name), hub(std::move(hub)), on_message(std::move(on_message)), on_alive(std::move(on_alive)) {
    connect(options.servers);
    const auto payload = static_cast<std::size_t>(std::max<std::int64_t>(0, natsConnection_GetMaxPayload(connection)));
    if (payload < largest_message + ENVELOPE_ROOM) {
      throw std::runtime_error("--cluster: the NATS servers take messages of up to " + std::to_string(payload) +
                               " bytes; set max_payload to at least " + std::to_string(largest_message + ENVELOPE_ROOM) +
                               " in their configuration");
    }
    const int replicas = std::min<int>(MAX_REPLICAS, static_cast<int>(options.servers.size()));
    open(ids, replicas);
    open(tokens, replicas);
    check(natsConnection_Subscribe(&subscription, connection, node_subject(node).c_str(), &Impl::arrived, this),
          "cannot subscribe to the node's subject");
    // What waits for the hub may grow while it is busy; the memory budget bounds the queues it fills.
    natsSubscription_SetPendingLimits(subscription, -1, 256 * 1024 * 1024);
    check(natsConnection_Subscribe(&alive_subscription, connection, ALIVE_SUBJECT, &Impl::alive, this),
          "cannot subscribe to the nodes' heartbeats");
    check(natsConnection_FlushTimeout(connection, 5000), "the NATS server did not confirm the subscriptions");
    refresh_later();
    asio::post(sender.io, [this] { beat(); });
  }

  ~Impl() {
    asio::post(writer.io, [this] { refresh.cancel(); });
    asio::post(sender.io, [this] { heartbeat.cancel(); });
    sender.finish();
    reader.finish();
    writer.finish();
    natsConnection_FlushTimeout(connection, 2000);
    natsSubscription_Destroy(subscription);
    natsSubscription_Destroy(alive_subscription);
    for (Bucket* bucket : {&ids, &tokens}) kvStore_Destroy(bucket->kv);
    jsCtx_Destroy(js);
    natsConnection_Destroy(connection);
  }

  static void check(natsStatus status, const std::string& what) {
    if (status != NATS_OK) throw std::runtime_error("--cluster: " + what + ": " + status_text(status));
  }

  void connect(const std::vector<std::string>& servers) {
    natsOptions* nats_options = nullptr;
    check(natsOptions_Create(&nats_options), "cannot set up the NATS client");
    std::vector<const char*> urls;
    for (const std::string& url : servers) urls.push_back(url.c_str());
    natsOptions_SetServers(nats_options, urls.data(), static_cast<int>(urls.size()));
    natsOptions_SetName(nats_options, ("zuva-relay " + node).c_str());
    // Through a restart of its NATS server the node reconnects to another, for as long as it takes.
    natsOptions_SetMaxReconnect(nats_options, -1);
    natsOptions_SetReconnectWait(nats_options, 200);
    natsOptions_SetReconnectBufSize(nats_options, 64 * 1024 * 1024);
    natsOptions_SetDisconnectedCB(nats_options, [](natsConnection*, void*) {
      log_warning("Lost the connection to the NATS server; reconnecting");
    }, nullptr);
    natsOptions_SetReconnectedCB(nats_options, [](natsConnection*, void*) {
      log_info("Connected to a NATS server again");
    }, nullptr);
    const natsStatus status = natsConnection_Connect(&connection, nats_options);
    natsOptions_Destroy(nats_options);
    check(status, "cannot reach a NATS server");
    jsOptions js_options;
    jsOptions_Init(&js_options);
    js_options.Wait = CALL_TIMEOUT_MS;
    check(natsConnection_JetStream(&js, connection, &js_options), "no JetStream context");
  }

  void open(Bucket& bucket, int replicas) {
    const auto deadline = std::chrono::steady_clock::now() + STARTUP_WAIT;
    for (;;) {
      natsStatus status = js_KeyValue(&bucket.kv, js, bucket.name);
      if (status == NATS_NOT_FOUND) {
        kvConfig config;
        kvConfig_Init(&config);
        config.Bucket = bucket.name;
        config.History = 1;
        config.TTL = std::chrono::duration_cast<std::chrono::nanoseconds>(KEY_EXPIRY).count();
        config.Replicas = replicas;
        status = js_CreateKeyValue(&bucket.kv, js, &config);
      }
      // A bucket just made answers once its replicas have chosen a leader.
      if (status == NATS_OK) status = answers(bucket);
      if (status == NATS_OK) return;
      if (std::chrono::steady_clock::now() > deadline) {
        check(status, std::string("cannot open the key-value bucket ") + bucket.name);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  }

  // Written and read: "0" is never an ID nor a token.
  natsStatus answers(Bucket& bucket) {
    natsStatus status = kvStore_PutString(nullptr, bucket.kv, "0", node.c_str());
    kvEntry* entry = nullptr;
    if (status == NATS_OK) status = kvStore_Get(&entry, bucket.kv, "0");
    kvEntry_Destroy(entry);
    return status;
  }

  static void arrived(natsConnection*, natsSubscription*, natsMsg* message, void* closure) {
    auto* self = static_cast<Impl*>(closure);
    std::string bytes(natsMsg_GetData(message), static_cast<std::size_t>(natsMsg_GetDataLength(message)));
    natsMsg_Destroy(message);
    asio::post(self->hub, [self, bytes = std::move(bytes)]() mutable { self->on_message(std::move(bytes)); });
  }

  static void alive(natsConnection*, natsSubscription*, natsMsg* message, void* closure) {
    auto* self = static_cast<Impl*>(closure);
    std::string name(natsMsg_GetData(message), static_cast<std::size_t>(natsMsg_GetDataLength(message)));
    natsMsg_Destroy(message);
    asio::post(self->hub, [self, name = std::move(name)]() mutable { self->on_alive(std::move(name)); });
  }

  // Sender thread.
  void beat() {
    natsConnection_PublishString(connection, ALIVE_SUBJECT, node.c_str());
    heartbeat.expires_after(HEARTBEAT);
    heartbeat.async_wait([this](boost::system::error_code ec) {
      if (!ec) beat();
    });
  }

  void send(const std::string& to, std::string bytes, std::function<void()> done) {
    asio::post(sender.io, [this, subject = node_subject(to), bytes = std::move(bytes), done = std::move(done)]() mutable {
      const natsStatus status =
          natsConnection_Publish(connection, subject.c_str(), bytes.data(), static_cast<int>(bytes.size()));
      report(status, sending_failed, "Sending to another relay node");
      // The feeds wait while the server takes what is buffered, and keep their newest frames meanwhile.
      if (natsConnection_Buffered(connection) > MAX_BUFFERED) natsConnection_FlushTimeout(connection, 1000);
      if (done) asio::post(hub, std::move(done));
    });
  }

  // One line when an operation starts failing and one when it works again, not one per call.
  static void report(natsStatus status, bool& failing, const char* what) {
    if (status != NATS_OK && !failing) log_warning("%s failed: %s", what, status_text(status).c_str());
    if (status == NATS_OK && failing) log_info("%s works again", what);
    failing = status != NATS_OK;
  }

  // What follows runs on the reader's thread (owner, find) or the writer's (the others): a lookup
  // never waits behind the writes of a refresh.
  std::optional<std::string> owner(Bucket& bucket, const std::string& key, bool& failing) {
    kvEntry* entry = nullptr;
    const natsStatus status = patiently([&] { return kvStore_Get(&entry, bucket.kv, key.c_str()); });
    report(status == NATS_NOT_FOUND ? NATS_OK : status, failing, "Reading the cluster's directory");
    if (status != NATS_OK) return std::nullopt;
    std::string value(kvEntry_ValueString(entry));
    kvEntry_Destroy(entry);
    return value;
  }

  void put(Bucket& bucket, const std::string& key) {
    report(patiently([&] { return kvStore_PutString(nullptr, bucket.kv, key.c_str(), node.c_str()); }),
           writing_failed, "Writing the cluster's directory");
  }

  void hold(Bucket& bucket, const std::string& key) {
    asio::post(writer.io, [this, &bucket, key] {
      bucket.held.insert(key);
      put(bucket, key);
    });
  }

  void drop(Bucket& bucket, const std::string& key, bool erase) {
    asio::post(writer.io, [this, &bucket, key, erase] {
      bucket.held.erase(key);
      if (!erase) return;
      report(patiently([&] { return kvStore_Delete(bucket.kv, key.c_str()); }), writing_failed,
             "Writing the cluster's directory");
    });
  }

  void find(Bucket& bucket, const std::string& key, NodeAnswer answer) {
    asio::post(reader.io, [this, &bucket, key, answer = std::move(answer)]() mutable {
      std::optional<std::string> found = owner(bucket, key, reading_failed);
      if (found == node) found.reset();
      asio::post(hub, [answer = std::move(answer), found = std::move(found)]() mutable { answer(std::move(found)); });
    });
  }

  void claim(const std::string& id, std::function<void(bool taken)> done) {
    asio::post(writer.io, [this, id, done = std::move(done)]() mutable {
      bool taken = false;
      if (kvStore_CreateString(nullptr, ids.kv, id.c_str(), node.c_str()) != NATS_OK) {
        const std::optional<std::string> holder = owner(ids, id, writing_failed);
        taken = holder && *holder != node;
        // Not there while the directory cannot be reached: written now, or by the next refresh.
        if (!taken) put(ids, id);
      }
      if (!taken) ids.held.insert(id);
      asio::post(hub, [done = std::move(done), taken] { done(taken); });
    });
  }

  void refresh_later() {
    refresh.expires_after(KEY_REFRESH);
    refresh.async_wait([this](boost::system::error_code ec) {
      if (ec) return;
      for (Bucket* bucket : {&ids, &tokens}) {
        for (const std::string& key : bucket->held) put(*bucket, key);
      }
      refresh_later();
    });
  }

  const std::string node;
  asio::any_io_executor hub;
  std::function<void(std::string)> on_message;
  std::function<void(std::string)> on_alive;
  natsConnection* connection = nullptr;
  jsCtx* js = nullptr;
  natsSubscription* subscription = nullptr;
  natsSubscription* alive_subscription = nullptr;
  Bucket ids{ID_BUCKET, nullptr, {}};
  Bucket tokens{TOKEN_BUCKET, nullptr, {}};
  bool sending_failed = false;  // sender thread only
  bool reading_failed = false;  // reader thread only
  bool writing_failed = false;  // writer thread only
  WorkThread sender;
  WorkThread reader;
  WorkThread writer;
  asio::steady_timer refresh{writer.io};
  asio::steady_timer heartbeat{sender.io};
};

ClusterLink::ClusterLink(const ClusterOptions& options, std::size_t largest_message, asio::any_io_executor hub,
                         std::function<void(std::string bytes)> on_message,
                         std::function<void(std::string node)> on_alive)
    : _impl(std::make_unique<Impl>(options, largest_message, std::move(hub), std::move(on_message),
                                   std::move(on_alive))) {}

ClusterLink::~ClusterLink() = default;

void ClusterLink::send(const std::string& node, std::string bytes, std::function<void()> done) {
  _impl->send(node, std::move(bytes), std::move(done));
}

void ClusterLink::hook_into(ClusterHooks& hooks, DirectoryHooks& directory) {
  Impl& impl = *_impl;
  hooks.find_id = [&impl](const std::string& id, NodeAnswer answer) { impl.find(impl.ids, id, std::move(answer)); };
  hooks.find_token = [&impl](const std::string& token, NodeAnswer answer) {
    impl.find(impl.tokens, token_digest(token), std::move(answer));
  };
  hooks.hold_token = [&impl](const std::string& token) { impl.hold(impl.tokens, token_digest(token)); };
  hooks.drop_token = [&impl](const std::string& token) { impl.drop(impl.tokens, token_digest(token), true); };
  directory.claim = [&impl](const std::string& id, std::function<void(bool taken)> done) {
    impl.claim(id, std::move(done));
  };
  directory.adopt = [&impl](const std::string& id) { impl.hold(impl.ids, id); };
  directory.forget = [&impl](const std::string& id) { impl.drop(impl.ids, id, false); };
  directory.release = [&impl](const std::string& id) { impl.drop(impl.ids, id, true); };
}

}  // namespace zuva
