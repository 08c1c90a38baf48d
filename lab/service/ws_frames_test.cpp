// Malformed WebSocket frames at the signaling endpoint, sent byte by byte as
// a broken or hostile peer would: each connection is failed with the close
// code its fault calls for, and the lab goes on serving the connections that
// behave. (lab_load sends the same frames over TLS to a lab process.)
#include <gtest/gtest.h>

#include <thread>

#include "lab_api_fixture.h"
#include "raw_frames.h"
#include "ws_client.h"

namespace lab {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDevice = "NQkLIQNIXUT7uVn3LnL2FA";  // a lab device

class WsFramesTest : public LabApiTest {};

TEST_F(WsFramesTest, MalformedFramesFailTheirConnectionWithTheRightCodeAndTheLabStaysUp) {
  // A well-behaved agent, connected before and checked after.
  WsClient bystander(api_port, std::string("/v1/signaling/devices/") + kDevice);
  for (const auto& c : malformed_frames()) {
    SocketClient client(api_port);
    client.send(agent_upgrade_request(kDevice));
    std::string bytes = client.read_until("\r\n\r\n", 3s);
    ASSERT_NE(bytes.find("101 Switching Protocols"), std::string::npos) << c.name;
    for (const auto& f : c.frames) client.send(encode(f));
    bytes += client.read_until("\x01 never sent", 3s);  // until the lab closes
    EXPECT_EQ(close_code(bytes), c.code) << c.name;
    EXPECT_TRUE(client.closed_within(1s)) << c.name;
  }
  // A frame cut short, then the peer's end: the connection just ends.
  {
    SocketClient client(api_port);
    client.send(agent_upgrade_request(kDevice));
    ASSERT_NE(client.read_until("\r\n\r\n", 3s).find("101 "), std::string::npos);
    client.send(encode({0x81, std::string(100, 'x')}).substr(0, 40));
  }
  bystander.send(R"({"type":"hello","protocol_version":1,"role":"agent"})");
  EXPECT_EQ(nlohmann::json::parse(bystander.read().value_or("null"))["type"], "hello_ack");
  WsClient after(api_port, std::string("/v1/signaling/devices/") + kDevice);
  after.send(R"({"type":"hello","protocol_version":1,"role":"agent"})");
  EXPECT_EQ(nlohmann::json::parse(after.read().value_or("null"))["type"], "hello_ack");
  // Every failed connection gave its slot back.
  for (int i = 0; i < 100 && server.stats().open != 2; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(server.stats().open, 2u);
}

}  // namespace
}  // namespace lab
