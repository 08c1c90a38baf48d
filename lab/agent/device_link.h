// One device's signaling connection to the service, kept up: WSS to
// /v1/signaling/devices/{id} with the protocol's subprotocol, then hello,
// hello_ack, the service's challenge answered with a proof signed by the
// device key, device_auth_ok. When it drops it comes back after a backoff of
// 250 ms doubling up to 5 s (reset by a connection that got through). A close
// with 4001 means another agent holding this device's key took over: this one
// stops for good rather than take it back.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <memory>
#include <string>

#include "service_client.h"
#include "session.h"

namespace agent {

class DeviceLink {
 public:
  using OnMessage = std::function<void(const Message&)>;
  using OnPresence = std::function<void(bool online)>;

  DeviceLink(boost::asio::io_context& io, ServiceOptions service, const Device& device, OnMessage on_message,
             OnPresence on_presence);
  ~DeviceLink();
  DeviceLink(const DeviceLink&) = delete;
  DeviceLink& operator=(const DeviceLink&) = delete;

  void start();
  // Sends on the authenticated connection; false (dropped) when there is none.
  bool send(const Message& message);
  bool online() const { return online_; }
  bool superseded() const { return superseded_; }
  const Device& device() const { return device_; }

  struct Connection;

 private:
  friend struct Connection;
  void connect();
  void opened();
  void dropped(int close_code, const std::string& why);

  boost::asio::io_context& io_;
  ServiceOptions service_;
  const Device& device_;
  OnMessage on_message_;
  OnPresence on_presence_;
  boost::asio::ssl::context tls_;
  boost::asio::steady_timer backoff_;
  std::shared_ptr<Connection> current_;
  int attempt_ = 0;
  bool online_ = false;
  bool superseded_ = false;
};

}  // namespace agent
