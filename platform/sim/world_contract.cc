/*
 * Validates a parsed world against the world format for contractProblem. Each check function walks
 * one section and calls fail, which throws a Problem carrying a dotted place such as
 * "devices[2].input.speed"; contractProblem catches the first one, so only one problem is ever
 * reported. Devices and processes share one id set seeded with 1, so an id clash between the two
 * lists is caught, while unplugged devices get a set of their own. Optional keys are checked only
 * when present.
 */
#include "platform/sim/world_contract.h"

#include <cmath>
#include <cstdint>
#include <regex>
#include <set>

#include "platform/sim/four_char.h"

namespace orvo::platform::sim {
namespace {

using nlohmann::json;

// Thrown only by fail and caught only in contractProblem, so validation stops at the first problem
// it meets.
struct Problem {
  std::string text;
};

[[noreturn]] void fail(const std::string& where, const std::string& what) { throw Problem{where + ": " + what}; }

// at("", "osVersion") gives "osVersion", at("devices", 1) gives "devices[1]", and at("devices[1]",
// "uid") gives "devices[1].uid".
std::string at(const std::string& where, const std::string& key) { return where.empty() ? key : where + "." + key; }
std::string at(const std::string& where, size_t index) { return where + "[" + std::to_string(index) + "]"; }

bool isUnsigned32(const json& v) {
  // Accepts integers from 0 to 4294967295; floats such as 2.0 fail. The signed branch rules out
  // negatives before the uint64 read, where a negative value would wrap to a huge number and could
  // not be compared meaningfully.
  return v.is_number_integer() && (v.is_number_unsigned() || v.get<std::int64_t>() >= 0) &&
         v.get<std::uint64_t>() <= UINT32_MAX;
}

// A status may be written as a signed or an unsigned 32-bit value (-50, 2003332927).
bool isStatus(const json& v) {
  if (!v.is_number_integer()) return false;
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= UINT32_MAX;
  // Signed values range from INT32_MIN up to UINT32_MAX, so -50 and 2003332927 both pass, while
  // -2147483649 and 4294967296 fail.
  const auto n = v.get<std::int64_t>();
  return n >= INT32_MIN && n <= std::int64_t(UINT32_MAX);
}

bool isBooleanLike(const json& v) {
  // Accepts true, false, 0 and 1. The value 2 fails, and so does 1.0, because it is not an
  // integer.
  return v.is_boolean() || (v.is_number_integer() && (v.get<std::int64_t>() == 0 || v.get<std::int64_t>() == 1));
}

// Returns nullptr when the key is absent, otherwise a pointer into object that lives as long as
// object does.
const json* optionalKey(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

void requireObject(const json& v, const std::string& where) {
  if (!v.is_object()) fail(where, "expected an object");
}
void requireArray(const json& v, const std::string& where) {
  if (!v.is_array()) fail(where, "expected an array");
}

void requireCode(const json& v, const std::string& where) {
  // codeFromString decides what counts as a four-character code; any string it rejects, and any
  // value that is not a string, fails here.
  if (!v.is_string() || !codeFromString(v.get<std::string>())) fail(where, "expected a four-character string");
}

// An absent key passes unless it is required. A present key must pass isUnsigned32, so a null
// counts as the wrong type rather than as missing.
void requireUnsigned(const json& object, const char* key, const std::string& where, bool required = false) {
  const json* v = optionalKey(object, key);
  if (!v) {
    if (required) fail(at(where, key), "missing");
    return;
  }
  if (!isUnsigned32(*v)) fail(at(where, key), "expected an unsigned 32-bit integer");
}

void requireNumber(const json& object, const char* key, const std::string& where, bool required = false) {
  const json* v = optionalKey(object, key);
  if (!v) {
    if (required) fail(at(where, key), "missing");
    return;
  }
  // Both integers and floats pass, as long as the value read as a double is finite.
  if (!v->is_number() || !std::isfinite(v->get<double>())) fail(at(where, key), "expected a number");
}

void requireBoolean(const json& object, const char* key, const std::string& where) {
  const json* v = optionalKey(object, key);
  if (v && !isBooleanLike(*v)) fail(at(where, key), "expected true or false");
}

void requireStringOrNull(const json& object, const char* key, const std::string& where) {
  const json* v = optionalKey(object, key);
  if (v && !v->is_string() && !v->is_null()) fail(at(where, key), "expected a string or null");
}

// An id must be an unsigned 32-bit integer of at least 2 that is not yet in ids. For example, id 5
// on two devices, or on a device and a process, makes the second one fail with "the id 5 is used
// twice".
void requireId(const json& object, const std::string& where, std::set<std::uint64_t>& ids) {
  const json* id = optionalKey(object, "id");
  if (!id) fail(at(where, "id"), "missing");
  if (!isUnsigned32(*id) || id->get<std::uint64_t>() < 2) fail(at(where, "id"), "expected an integer of at least 2");
  if (!ids.insert(id->get<std::uint64_t>()).second) fail(at(where, "id"), "the id " + id->dump() + " is used twice");
}

void checkInput(const json& input, const std::string& where) {
  requireObject(input, where);
  if (const json* frames = optionalKey(input, "bufferFrames");
      frames && (!isUnsigned32(*frames) || frames->get<std::uint64_t>() == 0 || frames->get<std::uint64_t>() > 65536)) {
    fail(at(where, "bufferFrames"), "expected an integer from 1 to 65536");
  }
  if (const json* speed = optionalKey(input, "speed");
      speed && (!speed->is_number() || !(speed->get<double>() > 0) || !std::isfinite(speed->get<double>()))) {
    fail(at(where, "speed"), "expected a number above 0");
  }
  if (const json* stall = optionalKey(input, "stallAfterFrames"); stall && !stall->is_null()) {
    // Accepts null or any non-negative integer. Unlike isUnsigned32, this check has no 32-bit
    // upper limit.
    if (!stall->is_number_unsigned() && !(stall->is_number_integer() && stall->get<std::int64_t>() >= 0)) {
      fail(at(where, "stallAfterFrames"), "expected null or a frame count");
    }
  }
  requireBoolean(input, "sampleTimeValid", where);
  requireBoolean(input, "hostTimeValid", where);
  requireBoolean(input, "stalled", where);
  if (const json* channels = optionalKey(input, "channels")) {
    requireArray(*channels, at(where, "channels"));
    for (size_t i = 0; i < channels->size(); ++i) {
      const json& channel = (*channels)[i];
      const std::string here = at(at(where, "channels"), i);
      requireObject(channel, here);
      const json* waveform = optionalKey(channel, "waveform");
      if (!waveform || !waveform->is_string()) fail(at(here, "waveform"), "expected \"sine\" or \"constant\"");
      // waveform is known to be a string here. "sine" requires frequency and allows amplitude;
      // "constant" requires value.
      if (*waveform == "sine") {
        requireNumber(channel, "frequency", here, true);
        requireNumber(channel, "amplitude", here);
      } else if (*waveform == "constant") {
        requireNumber(channel, "value", here, true);
      } else {
        fail(at(here, "waveform"), "expected \"sine\" or \"constant\"");
      }
    }
  }
  if (const json* jumps = optionalKey(input, "sampleTimeJumps")) {
    requireArray(*jumps, at(where, "sampleTimeJumps"));
    for (size_t i = 0; i < jumps->size(); ++i) {
      const std::string here = at(at(where, "sampleTimeJumps"), i);
      requireObject((*jumps)[i], here);
      const json* after = optionalKey((*jumps)[i], "afterFrames");
      // afterFrames must be a non-negative integer, while by may be any finite number, including a
      // negative one.
      if (!after || !after->is_number_integer() || after->get<std::int64_t>() < 0) {
        fail(at(here, "afterFrames"), "expected a frame count");
      }
      requireNumber((*jumps)[i], "by", here, true);
    }
  }
}

void checkStreamFormat(const json& format, const std::string& where) {
  requireObject(format, where);
  requireNumber(format, "sampleRate", where, true);
  const json* id = optionalKey(format, "formatID");
  if (!id) fail(at(where, "formatID"), "missing");
  requireCode(*id, at(where, "formatID"));
  // The six layout fields are optional; each one present must fit in an unsigned 32-bit integer.
  for (const char* key : {"formatFlags", "bytesPerPacket", "framesPerPacket", "bytesPerFrame", "channelsPerFrame",
                          "bitsPerChannel"}) {
    requireUnsigned(format, key, where);
  }
}

void checkDevice(const json& device, const std::string& where, std::set<std::uint64_t>& ids) {
  requireObject(device, where);
  requireId(device, where, ids);
  requireStringOrNull(device, "uid", where);
  requireStringOrNull(device, "name", where);
  if (const json* transport = optionalKey(device, "transport")) requireCode(*transport, at(where, "transport"));
  requireBoolean(device, "alive", where);
  requireBoolean(device, "runningSomewhere", where);
  requireUnsigned(device, "inputStreams", where);
  requireUnsigned(device, "outputStreams", where);
  if (const json* controls = optionalKey(device, "controls")) {
    requireArray(*controls, at(where, "controls"));
    for (size_t i = 0; i < controls->size(); ++i) {
      const json& control = (*controls)[i];
      const std::string here = at(at(where, "controls"), i);
      requireObject(control, here);
      const json* selector = optionalKey(control, "selector");
      // Selector and scope are compared only against these literal strings, not through
      // codeFromString. A missing key fails with the same message as a wrong one.
      if (!selector || (*selector != "volm" && *selector != "vold" && *selector != "mute")) {
        fail(at(here, "selector"), "expected \"volm\", \"vold\" or \"mute\"");
      }
      const json* scope = optionalKey(control, "scope");
      if (!scope || (*scope != "inpt" && *scope != "outp" && *scope != "glob")) {
        fail(at(here, "scope"), "expected \"inpt\", \"outp\" or \"glob\"");
      }
      requireUnsigned(control, "element", here, true);
      // A mute control's value must be an unsigned integer; a volume control's value may be any
      // finite number.
      if (*selector == "mute") {
        requireUnsigned(control, "value", here, true);
      } else {
        requireNumber(control, "value", here, true);
      }
      // A step on a mute control is rejected whatever its value; on a volume control, the step
      // must be finite and above 0.
      if (const json* step = optionalKey(control, "step");
          step && (*selector == "mute" || !step->is_number() || !(step->get<double>() > 0) ||
                   !std::isfinite(step->get<double>()))) {
        fail(at(here, "step"), "expected a number above 0 on a volume control");
      }
      requireBoolean(control, "settable", here);
    }
  }
  if (const json* forwarding = optionalKey(device, "forwarding")) {
    requireObject(*forwarding, at(where, "forwarding"));
    requireUnsigned(*forwarding, "mask", at(where, "forwarding"));
  }
  if (const json* format = optionalKey(device, "streamFormat")) checkStreamFormat(*format, at(where, "streamFormat"));
  if (const json* input = optionalKey(device, "input")) checkInput(*input, at(where, "input"));
}

void checkProcess(const json& process, const std::string& where, std::set<std::uint64_t>& ids) {
  requireObject(process, where);
  requireId(process, where, ids);
  requireStringOrNull(process, "bundle", where);
  requireUnsigned(process, "pid", where);
  // Each list entry must be an unsigned 32-bit id; whether that id names a device in the world is
  // not checked.
  for (const char* key : {"inputDevices", "outputDevices"}) {
    if (const json* list = optionalKey(process, key)) {
      requireArray(*list, at(where, key));
      for (size_t i = 0; i < list->size(); ++i) {
        if (!isUnsigned32((*list)[i])) fail(at(at(where, key), i), "expected an object id");
      }
    }
  }
  requireBoolean(process, "runningInput", where);
  requireBoolean(process, "runningOutput", where);
}

void checkFault(const json& fault, const std::string& where) {
  // Never destroyed: a listener's watcher thread may still check a world while the process exits.
  static const auto& propertyOperations = *new std::set<std::string>{"size", "read", "write", "settable", "listen"};
  static const auto& ioOperations = *new std::set<std::string>{"createIOProc", "start", "stop"};
  requireObject(fault, where);
  requireUnsigned(fault, "object", where, true);
  const json* operation = optionalKey(fault, "operation");
  if (!operation || !operation->is_string() ||
      (!propertyOperations.count(operation->get<std::string>()) && !ioOperations.count(operation->get<std::string>()))) {
    fail(at(where, "operation"),
         "expected \"size\", \"read\", \"write\", \"settable\", \"listen\", \"createIOProc\", \"start\" or \"stop\"");
  }
  const json* ignore = optionalKey(fault, "ignore");
  if (ignore && !ignore->is_boolean()) fail(at(where, "ignore"), "expected true or false");
  const json* status = optionalKey(fault, "status");
  // status may be left out only when ignore is true. When ignore is set and status is present,
  // status is still checked.
  if (!status && !(ignore && ignore->get<bool>())) fail(at(where, "status"), "missing");
  if (status && !isStatus(*status)) fail(at(where, "status"), "expected a 32-bit status");
  // Only property operations address a property, so only they need a selector; createIOProc, start
  // and stop need just the object.
  if (propertyOperations.count(operation->get<std::string>())) {
    const json* selector = optionalKey(fault, "selector");
    if (!selector) fail(at(where, "selector"), "missing");
    requireCode(*selector, at(where, "selector"));
    if (const json* scope = optionalKey(fault, "scope")) requireCode(*scope, at(where, "scope"));
    requireUnsigned(fault, "element", where);
  }
}

// whole sets how much of the address must be given: a pending write must name scope and element,
// while a late write may leave both out.
void checkAddress(const json& entry, const std::string& where, bool whole) {
  requireUnsigned(entry, "object", where, true);
  const json* selector = optionalKey(entry, "selector");
  if (!selector) fail(at(where, "selector"), "missing");
  requireCode(*selector, at(where, "selector"));
  if (const json* scope = optionalKey(entry, "scope")) {
    requireCode(*scope, at(where, "scope"));
  } else if (whole) {
    fail(at(where, "scope"), "missing");
  }
  requireUnsigned(entry, "element", where, whole);
}

void checkLateWrite(const json& entry, const std::string& where) {
  requireObject(entry, where);
  checkAddress(entry, where, false);
  const json* delay = optionalKey(entry, "delayMs");
  // The negated comparisons make NaN fail; both bounds, 0 and 3600000, are accepted.
  if (!delay || !delay->is_number() || !(delay->get<double>() >= 0) || !(delay->get<double>() <= 3600000)) {
    fail(at(where, "delayMs"), "expected a number of milliseconds from 0 to 3600000");
  }
}

void checkPendingWrite(const json& entry, const std::string& where) {
  requireObject(entry, where);
  checkAddress(entry, where, true);
  const json* due = optionalKey(entry, "dueAtMs");
  // Only an integer passes, so 1500.0 fails even though it is a whole number.
  if (!due || !due->is_number_integer()) fail(at(where, "dueAtMs"), "expected a monotonic time in milliseconds");
  const json* bytes = optionalKey(entry, "bytes");
  // A pending write carries either bytes, each from 0 to 255, or, when bytes is absent, a required
  // number. When bytes is present, number is not checked.
  if (bytes) {
    requireArray(*bytes, at(where, "bytes"));
    for (size_t i = 0; i < bytes->size(); ++i) {
      const json& byte = (*bytes)[i];
      if (!byte.is_number_integer() || byte.get<std::int64_t>() < 0 || byte.get<std::int64_t>() > 255) {
        fail(at(at(where, "bytes"), i), "expected a byte");
      }
    }
  } else {
    requireUnsigned(entry, "number", where, true);
  }
}

void checkAccessibility(const json& accessibility, const std::string& where) {
  requireObject(accessibility, where);
  requireBoolean(accessibility, "trusted", where);
  if (const json* applications = optionalKey(accessibility, "applications")) {
    requireArray(*applications, at(where, "applications"));
    for (size_t i = 0; i < applications->size(); ++i) {
      const json& application = (*applications)[i];
      const std::string here = at(at(where, "applications"), i);
      requireObject(application, here);
      if (const json* bundle = optionalKey(application, "bundleIdentifier"); bundle && !bundle->is_string()) {
        fail(at(here, "bundleIdentifier"), "expected a string");
      }
      const json* pid = optionalKey(application, "pid");
      // pid must fall within the signed 32-bit range, so negative values pass this check.
      if (!pid || !pid->is_number_integer() || pid->get<std::int64_t>() < INT32_MIN ||
          pid->get<std::int64_t>() > INT32_MAX) {
        fail(at(here, "pid"), "expected a 32-bit process identifier");
      }
      if (const json* delay = optionalKey(application, "replyDelayMs");
          delay && (!delay->is_number() || !(delay->get<double>() >= 0) || !std::isfinite(delay->get<double>()))) {
        fail(at(here, "replyDelayMs"), "expected a number of milliseconds, 0 or more");
      }
    }
  }
}

// Far deeper than any world needs (an element tree a few hundred levels deep), and far from where a
// thread's stack runs out.
bool nestedDeeperThan(const json& value, int depth) {
  if (!value.is_structured()) return false;
  // Depth counts from 1 at the top value, so a structured value found at depth 1001 makes this
  // true. Scalars never count, so 1000 nested arrays around a number still pass. Recursion goes at
  // most kMaxNesting + 1 levels down.
  if (depth > kMaxNesting) return true;
  for (const auto& item : value) {
    if (nestedDeeperThan(item, depth + 1)) return true;
  }
  return false;
}

void checkWorld(const json& world) {
  requireObject(world, "the world");
  // The depth check runs first, as soon as the top is known to be an object and before any section
  // is walked.
  if (nestedTooDeep(world)) {
    fail("the world", "values nested more than " + std::to_string(kMaxNesting) + " levels deep");
  }
  if (const json* version = optionalKey(world, "osVersion")) {
    // Never destroyed: the listener watcher thread may still check a world while the process exits.
    static const std::regex& pattern = *new std::regex("[0-9]{1,9}\\.[0-9]{1,9}\\.[0-9]{1,9}");
    // Each part is one to nine digits, so "14.2.1" passes while "14.2" and "1234567890.0.0" fail.
    // Nine digits stay below 2147483647, so each part fits the int that operatingSystemVersion's
    // %d reads it into.
    if (!version->is_string() || !std::regex_match(version->get<std::string>(), pattern)) {
      fail("osVersion", "expected a string \"major.minor.patch\"");
    }
  }
  requireUnsigned(world, "defaultInput", "");
  requireUnsigned(world, "defaultOutput", "");
  // Seeded with 1, so no entry may take id 1. Devices are checked before processes, so a clash
  // between the two lists is reported on the process entry.
  std::set<std::uint64_t> ids{1};
  if (const json* devices = optionalKey(world, "devices")) {
    requireArray(*devices, "devices");
    for (size_t i = 0; i < devices->size(); ++i) checkDevice((*devices)[i], at("devices", i), ids);
  }
  if (const json* processes = optionalKey(world, "processes")) {
    requireArray(*processes, "processes");
    for (size_t i = 0; i < processes->size(); ++i) checkProcess((*processes)[i], at("processes", i), ids);
  }
  if (const json* faults = optionalKey(world, "faults")) {
    requireArray(*faults, "faults");
    for (size_t i = 0; i < faults->size(); ++i) checkFault((*faults)[i], at("faults", i));
  }
  // Each list must be an array; each entry then goes through its own check, with its index in the
  // place name.
  for (const auto& [key, check] :
       {std::pair{"lateWrites", &checkLateWrite}, std::pair{"pendingWrites", &checkPendingWrite}}) {
    if (const json* entries = optionalKey(world, key)) {
      requireArray(*entries, key);
      for (size_t i = 0; i < entries->size(); ++i) check((*entries)[i], at(key, i));
    }
  }
  if (const json* accessibility = optionalKey(world, "accessibility")) checkAccessibility(*accessibility, "accessibility");
  // Only the array itself is checked; its entries may be anything.
  if (const json* events = optionalKey(world, "postedEvents")) requireArray(*events, "postedEvents");
  if (const json* unplugged = optionalKey(world, "unpluggedDevices")) {
    requireArray(*unplugged, "unpluggedDevices");
    // This set is separate from the one for devices and processes, so an unplugged device may
    // share an id with a live device or process, but two unplugged devices may not share one.
    std::set<std::uint64_t> unpluggedIds;
    for (size_t i = 0; i < unplugged->size(); ++i) checkDevice((*unplugged)[i], at("unpluggedDevices", i), unpluggedIds);
  }
}

}  // namespace

// The top value counts as level 1, so a value with exactly kMaxNesting levels of arrays and
// objects passes.
bool nestedTooDeep(const json& value) { return nestedDeeperThan(value, 1); }

// Returns the first problem in the order checkWorld walks the sections, or nullopt when there is
// none. A Problem never escapes this call.
std::optional<std::string> contractProblem(const json& world) {
  try {
    checkWorld(world);
  } catch (const Problem& problem) {
    return problem.text;
  }
  return std::nullopt;
}

}  // namespace orvo::platform::sim
