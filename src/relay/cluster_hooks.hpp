// What the hub and its router ask of the other relay nodes when the relay is one node of several
// (--cluster). Called on the hub's thread only; every answer comes back there, posted. All empty on
// a relay of one node. What they capture must outlive the hub.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zuva {

struct ClientLink;

// The node that holds a key, nothing when no node does (or only this one).
using NodeAnswer = std::function<void(std::optional<std::string> node)>;

struct ClusterHooks {
  // Where is client X: the node whose hub holds the ID.
  std::function<void(const std::string& id, NodeAnswer answer)> find_id;
  // The node whose hub holds a session token.
  std::function<void(const std::string& token, NodeAnswer answer)> find_token;
  // The client's protocol state moves to that node while its connection stays here; text is the
  // message it asked with, which the node handles first. The link stays valid until passed_left.
  std::function<void(std::uint64_t client, const std::string& node, const std::string& id, ClientLink link,
                      std::string text)>
      hand_over;
  // What a handed-over client sends, and the end of its connection.
  std::function<void(std::uint64_t client, std::string data, bool binary)> pass;
  std::function<void(std::uint64_t client)> passed_left;
  // A session token this hub holds from now on, and one it holds no more.
  std::function<void(const std::string& token)> hold_token;
  std::function<void(const std::string& token)> drop_token;
};

// The cluster's ID directory, which the router keeps in step with the IDs it serves.
struct DirectoryHooks {
  // A fresh ID: taken for this node unless another holds it already; done tells which.
  std::function<void(const std::string& id, std::function<void(bool taken)> done)> claim;
  // An ID another node held, served here from now on.
  std::function<void(const std::string& id)> adopt;
  // An ID served by another node from now on, which adopts it.
  std::function<void(const std::string& id)> forget;
  // An ID free again.
  std::function<void(const std::string& id)> release;
};

}  // namespace zuva
