// The agent: one object, on one thread, serving the lab's agent devices. It
// keeps each device's signaling connection up, runs at most one session at a
// time (a new request ends the one before), owns that session's peer
// connection, acts on the operator's input on its own display within what the
// counter-signed context grants, and answers its control port.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "control_port.h"
#include "device_link.h"
#include "faults.h"
#include "input_map.h"
#include "key_cache.h"
#include "peer.h"
#include "readers.h"
#include "received_log.h"
#include "session.h"
#include "x_display.h"

namespace agent {

struct AgentOptions {
  ServiceOptions service;
  std::vector<Device> devices;
  lab::Bytes root;  // the pinned root of the authorization keys
  PeerOptions peer;
};

// How the agent answers later session requests (the control port sets it).
struct Policy {
  std::string consent = "accept";  // accept, reject or wait
  int delay_ms = 0;
  std::vector<std::string> grant{"clipboard", "keyboard", "mouse", "view"};
};

class Agent : public SessionHost {
 public:
  Agent(boost::asio::io_context& io, AgentOptions options, XDisplay& display);
  ~Agent() override;

  void start();
  Response control(const Request& req, unsigned short port);

  // SessionHost
  void send(const Message& message) override;
  void open_peer(const std::string& offer) override;
  void close_peer() override;
  void add_candidate(const std::string& candidate, std::optional<unsigned> mline) override;

 private:
  void on_message(DeviceLink& link, const Message& m);
  void start_session(DeviceLink& link, const std::string& id);
  void on_channel(const std::string& label, const std::string& data, bool text);
  // `readable`: a text message on vd-ctl, a binary one on vd-bulk, and not the rest of a longer one.
  void act_on_control(const std::string& data, bool readable);
  void act_on_clipboard(const std::string& data, bool readable);
  void refresh_grant();
  void start_view_timer();
  void release_held();
  void settle();
  Response state(const Request& req);
  Response received(const Request& req);
  Response pending_faults(const Request& req);

  boost::asio::io_context& io_;
  AgentOptions options_;
  XDisplay& display_;
  std::vector<std::unique_ptr<DeviceLink>> links_;
  std::unique_ptr<Session> session_;
  std::size_t logged_refusals_ = 0;  // of the session's refusals
  DeviceLink* session_link_ = nullptr;
  std::unique_ptr<Peer> peer_;
  std::string peer_offer_;
  std::unique_ptr<InputMap> input_;
  Policy policy_;
  boost::asio::steady_timer consent_timer_;
  boost::asio::steady_timer view_timer_;
  KeyCache key_cache_;
  Faults faults_;  // the lies the lab asked for, for whichever session comes next

  std::set<std::string> after_long_;  // channels whose last message was longer than the answer allows
  ReceivedLog received_;              // what the current session received, in order
  std::int64_t dtls_refused_ = 0;     // peer connections whose certificate their offer did not name
};

}  // namespace agent
