/*
 * Builds the world a fresh simulation starts from and hands each caller its own copy to change. It
 * has five devices, ids 2 to 6. Only devices 2, 4 and 6 have a "streamFormat" and an "input"
 * block, so only they can be started for capture; starting 3 or 5 answers
 * kAudioHardwareIllegalOperationError. "defaultInput" and "defaultOutput" point at devices 2 and
 * 3. The single process, id 7, uses exactly those two devices, and its bundle identifier and pid
 * 501 also appear in the accessibility tree. The world has no faults, so every fault lookup finds
 * nothing.
 */
#include "platform/sim/default_world.h"

namespace orvo::platform::sim {
namespace {

// Kept as text so that it reads the same as the copy in docs/simulated-machine.md.
constexpr const char* kDefaultWorld = R"({
  "osVersion": "14.5.0",
  "defaultInput": 2,
  "defaultOutput": 3,
  "devices": [
    {
      "id": 2, "uid": "BuiltInMicrophoneDevice", "name": "MacBook Pro Microphone",
      "transport": "bltn", "alive": true, "runningSomewhere": false,
      "inputStreams": 1, "outputStreams": 0,
      "controls": [
        {"selector": "volm", "scope": "inpt", "element": 0, "value": 0.75, "settable": true},
        {"selector": "mute", "scope": "inpt", "element": 0, "value": 0, "settable": true}
      ],
      "streamFormat": {"sampleRate": 48000, "formatID": "lpcm", "formatFlags": 9, "bytesPerPacket": 4,
                       "framesPerPacket": 1, "bytesPerFrame": 4, "channelsPerFrame": 1, "bitsPerChannel": 32},
      "input": {"bufferFrames": 512, "channels": [{"waveform": "sine", "frequency": 220, "amplitude": 0.25}],
                "speed": 1.0, "stallAfterFrames": null, "sampleTimeJumps": [],
                "sampleTimeValid": true, "hostTimeValid": true}
    },
    {
      "id": 3, "uid": "BuiltInSpeakerDevice", "name": "MacBook Pro Speakers",
      "transport": "bltn", "alive": true, "runningSomewhere": false,
      "inputStreams": 0, "outputStreams": 1,
      "controls": [
        {"selector": "volm", "scope": "outp", "element": 0, "value": 0.5, "settable": true},
        {"selector": "mute", "scope": "outp", "element": 0, "value": 0, "settable": true}
      ]
    },
    {
      "id": 4, "uid": "ORVO Microphone_UID", "name": "ORVO Microphone",
      "transport": "virt", "alive": true, "runningSomewhere": false,
      "inputStreams": 1, "outputStreams": 0,
      "controls": [
        {"selector": "volm", "scope": "inpt", "element": 0, "value": 1.0, "settable": true},
        {"selector": "vold", "scope": "inpt", "element": 0, "value": 0.0, "settable": true},
        {"selector": "mute", "scope": "inpt", "element": 0, "value": 0, "settable": true}
      ],
      "streamFormat": {"sampleRate": 48000, "formatID": "lpcm", "formatFlags": 9, "bytesPerPacket": 8,
                       "framesPerPacket": 1, "bytesPerFrame": 8, "channelsPerFrame": 2, "bitsPerChannel": 32},
      "input": {"bufferFrames": 512,
                "channels": [{"waveform": "sine", "frequency": 440, "amplitude": 0.5},
                             {"waveform": "sine", "frequency": 660, "amplitude": 0.5}],
                "speed": 1.0, "stallAfterFrames": null, "sampleTimeJumps": [],
                "sampleTimeValid": true, "hostTimeValid": true}
    },
    {
      "id": 5, "uid": "ORVO Speaker_UID", "name": "ORVO Speaker",
      "transport": "virt", "alive": true, "runningSomewhere": false,
      "inputStreams": 0, "outputStreams": 1,
      "controls": [
        {"selector": "volm", "scope": "outp", "element": 0, "value": 1.0, "settable": true},
        {"selector": "mute", "scope": "outp", "element": 0, "value": 0, "settable": true}
      ],
      "forwarding": {"mask": 0}
    },
    {
      "id": 6, "uid": "USBHeadset_UID", "name": "USB Headset",
      "transport": "usb ", "alive": true, "runningSomewhere": false,
      "inputStreams": 1, "outputStreams": 1,
      "controls": [
        {"selector": "volm", "scope": "inpt", "element": 0, "value": 0.8, "settable": true},
        {"selector": "volm", "scope": "outp", "element": 1, "value": 0.6, "settable": true},
        {"selector": "volm", "scope": "outp", "element": 2, "value": 0.6, "settable": true},
        {"selector": "mute", "scope": "outp", "element": 0, "value": 0, "settable": true}
      ],
      "streamFormat": {"sampleRate": 48000, "formatID": "lpcm", "formatFlags": 9, "bytesPerPacket": 4,
                       "framesPerPacket": 1, "bytesPerFrame": 4, "channelsPerFrame": 1, "bitsPerChannel": 32},
      "input": {"bufferFrames": 512, "channels": [{"waveform": "sine", "frequency": 330, "amplitude": 0.3}],
                "speed": 1.0, "stallAfterFrames": null, "sampleTimeJumps": [],
                "sampleTimeValid": true, "hostTimeValid": true}
    }
  ],
  "processes": [
    {"id": 7, "bundle": "com.google.Chrome", "pid": 501, "inputDevices": [2], "outputDevices": [3],
     "runningInput": false, "runningOutput": false}
  ],
  "faults": [],
  "accessibility": {
    "trusted": true,
    "applications": [
      {
        "bundleIdentifier": "com.google.Chrome", "pid": 501, "replyDelayMs": 0,
        "AXWindows": [
          {
            "AXRole": "AXWindow", "AXTitle": "Meet - abc-defg-hij - Google Chrome",
            "AXDocument": "https://meet.google.com/abc-defg-hij",
            "AXChildren": [
              {"AXRole": "AXToolbar", "AXChildren": [
                {"AXRole": "AXButton", "AXEnabled": true, "AXDescription": "Reload"}
              ]},
              {"AXRole": "AXWebArea", "AXURL": {"url": "https://meet.google.com/abc-defg-hij"},
               "AXTitle": "Meet - abc-defg-hij",
               "AXChildren": [
                 {"AXRole": "AXStaticText", "AXValue": "abc-defg-hij"},
                 {"AXRole": "AXGroup", "AXChildren": [
                   {"AXRole": "AXButton", "AXEnabled": true, "AXDescription": "Turn off microphone"},
                   {"AXRole": "AXButton", "AXEnabled": true, "AXDescription": "Turn off camera"},
                   {"AXRole": "AXButton", "AXEnabled": false, "AXDescription": "Present now"},
                   {"AXRole": "AXButton", "AXEnabled": true, "AXTitle": "Leave call"}
                 ]}
               ]}
            ]
          }
        ]
      }
    ]
  },
  "postedEvents": []
})";

}  // namespace

// The ids in the text are unique across devices and processes, so looking an id up finds at most
// one object. Input controls use scope "inpt" and output controls use "outp". Device 6 keeps its
// output volumes on elements 1 and 2 and its output mute on element 0. Each input block sets
// "stallAfterFrames" to null, which means the device never stalls. Each leaves "sampleTimeJumps"
// empty, so sample times run straight from 0. Device 4 delivers two channels, sines at 440 and 660
// with amplitude 0.5, which matches its bytesPerFrame of 8 (2 channels of 4-byte samples).
nlohmann::json defaultWorld() {
  // The text is parsed only on the first call. Function-local static initialisation is
  // thread-safe, so concurrent first calls still parse it once. A parse error here would throw
  // from every call that reaches the initialisation.
  static const nlohmann::json world = nlohmann::json::parse(kDefaultWorld);
  // The result is returned by value from a const object, so each caller gets a copy. Writes to a
  // world built from it never reach the cached parse.
  return world;
}

}  // namespace orvo::platform::sim
