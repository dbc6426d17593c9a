/*
 * Runs the orvo-audio-route binary in lease mode against simulated worlds, feeds request lines on
 * standard input and checks the exact reply lines. Each reply is then validated against the output
 * schema of its request and against the general lease-reply schema. The second test checks the
 * schemas from the other side: replies meant for other requests must be rejected. The k strings
 * are the exact reply texts for the default world, and both tests share them.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/sim/default_world.h"
#include "tests/support/output_schemas.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace orvo::test {
namespace {

// Replies of a lease on the default world, as the lease prints them.
const std::string kStatus =
    R"({"result":{"devices":[{"name":"MacBook Pro Microphone","uid":"BuiltInMicrophoneDevice"},)"
    R"({"name":"MacBook Pro Speakers","uid":"BuiltInSpeakerDevice"},{"name":"ORVO Microphone","uid":"ORVO Microphone_UID"},)"
    R"({"name":"ORVO Speaker","uid":"ORVO Speaker_UID"},{"name":"USB Headset","uid":"USBHeadset_UID"}],)"
    R"("inputUID":"BuiltInMicrophoneDevice","installed":true,"outputUID":"BuiltInSpeakerDevice"}})";
const std::string kVolumeReport =
    R"({"result":{"hardwareMute":true,"hardwareVolume":true,"muted":false,"supported":true,"targetUID":"USBHeadset_UID","volume":0.6}})";
const std::string kNotSupported =
    R"({"result":{"reason":"driver-update-required","supported":false,"targetUID":"USBHeadset_UID"}})";
const std::string kSavedRoute = R"({"result":{"inputUID":"BuiltInMicrophoneDevice","outputUID":"USBHeadset_UID"}})";
const std::string kRestored =
    R"({"result":{"fallbackUsed":false,"inputFallback":false,"inputRestored":true,"outputFallback":false,"outputRestored":true,"restored":true}})";

struct Exchange {
  std::string request;
  std::string reply;
  std::string schema;
};

// Every request of one meeting, and a failing form of each, answered as its own schema says; each
// reply still matches the schema of any lease line.
TEST(LeaseReplySchemasTest, EachReplyMatchesTheSchemaOfItsRequest) {
  nlohmann::json withoutForwarding = platform::sim::defaultWorld();
  // Removing this entry from the fourth device makes volume-target answer with kNotSupported
  // instead of a volume report.
  withoutForwarding["devices"][3].erase("forwarding");
  nlohmann::json onTheOrvoSpeaker = platform::sim::defaultWorld();
  onTheOrvoSpeaker["defaultOutput"] = 5;
  const struct {
    const char* description;
    nlohmann::json world;
    std::vector<Exchange> exchanges;
  } leases[] = {
      {"a meeting",
       platform::sim::defaultWorld(),
       {
           {R"(["status"])", kStatus, "lease-reply-status"},
           {R"(["volume-target","USB Headset"])", kVolumeReport, "lease-reply-volume-target"},
           {R"(["activate"])", kSavedRoute, "lease-reply-activate"},
           {R"(["volume-status"])", kVolumeReport, "lease-reply-volume-status"},
           {R"(["restore","BuiltInMicrophoneDevice","USBHeadset_UID"])", kRestored, "lease-reply-restore"},
           {R"(["recover"])", kRestored, "lease-reply-recover"},
       }},
      {"requests that fail, the ORVO Speaker being the default output",
       onTheOrvoSpeaker,
       {
           {R"(["volume-target","Nothing Like It"])", R"({"error":404})", "lease-reply-volume-target"},
           {R"(["restore","BuiltInMicrophoneDevice"])", R"({"error":400})", "lease-reply-restore"},
           {R"(["recover","now"])", R"({"error":400})", "lease-reply-recover"},
           {R"(["activate"])", R"({"error":404})", "lease-reply-activate"},
           {R"(["processes"])", R"({"error":400})", "lease-reply-error"},
           {"not json", R"({"error":3840})", "lease-reply-error"},
       }},
      {"a driver that cannot forward volume",
       withoutForwarding,
       {
           {R"(["volume-target","USB Headset"])", kNotSupported, "lease-reply-volume-target"},
       }},
  };
  for (const auto& lease : leases) {
    SCOPED_TRACE(lease.description);
    const TestWorld world(lease.world);
    TempDir dir;
    // The lease prints {"locked":true} before any reply, then one reply line for each request
    // line, in order.
    std::string input, expected = "{\"locked\":true}\n";
    for (const auto& e : lease.exchanges) {
      input += e.request + "\n";
      expected += e.reply + "\n";
    }

    const ProcessResult result =
        runProcess(binaryPath("orvo-audio-route"), {"lease", dir.file("lock")}, world.environment(), input);

    // ASSERT stops this lease's schema checks when the output differs, so the expected texts
    // checked below are known to be the lines actually printed.
    ASSERT_EQ(result.standardOutput, expected);
    EXPECT_EQ(result.exitStatus, 0);
    for (const auto& e : lease.exchanges) {
      SCOPED_TRACE(e.request);
      expectMatchesSchema(e.schema, e.reply);
      // Every reply, whether a result or an error, must also fit the schema that any lease line is
      // checked against.
      expectMatchesSchema("lease-reply", e.reply);
    }
  }
}

// A reply that answers another request, or is no reply at all, fails the request's schema.
TEST(LeaseReplySchemasTest, AReplyToAnotherRequestFails) {
  // The last case carries both error and result, and the activate schema must reject that
  // combination.
  const struct {
    const char* schema;
    std::string line;
  } cases[] = {
      {"lease-reply-activate", kStatus},
      {"lease-reply-activate", kRestored},
      {"lease-reply-activate", R"({"busy":true})"},
      {"lease-reply-status", kSavedRoute},
      {"lease-reply-status", kVolumeReport},
      {"lease-reply-restore", kVolumeReport},
      {"lease-reply-restore", kSavedRoute},
      {"lease-reply-recover", kStatus},
      {"lease-reply-volume-target", kRestored},
      {"lease-reply-volume-target", kSavedRoute},
      // "volume-status" reports the forwarding; the driver's refusal answers only "volume-target".
      {"lease-reply-volume-status", kNotSupported},
      {"lease-reply-volume-status", kStatus},
      {"lease-reply-error", R"({"locked":true})"},
      {"lease-reply-error", R"({"error":"404"})"},
      {"lease-reply-activate", R"({"error":404,"result":{"inputUID":"a","outputUID":"b"}})"},
  };
  for (const auto& c : cases) {
    // has_value means schemaProblem found a mismatch; nullopt means the line fits.
    EXPECT_TRUE(schemaProblem(c.schema, c.line).has_value()) << c.schema << " accepts " << c.line;
    // The schema exists and takes the failure of its request: the refusal above is its own.
    EXPECT_EQ(schemaProblem(c.schema, R"({"error":500})"), std::nullopt) << c.schema;
  }
}

}  // namespace
}  // namespace orvo::test
