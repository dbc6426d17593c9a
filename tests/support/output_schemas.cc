/*
 * Checks program output against JSON schemas by way of one python3 co-process per test binary,
 * started on first use through a function-local static. Each request is "schema TAB line LF" and
 * each answer is one line, "ok" or "invalid REASON", exchanged under a mutex so that answers stay
 * paired with requests. The first pipe or spawn failure is kept in failure_, and every later ask
 * reports it at once instead of touching the pipes. outputSchema picks the schema name from the
 * program's base name and arguments, and expectOutputMatchesSchema feeds it each complete line.
 */
#include "tests/support/output_schemas.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

// The test's own environment, passed unchanged to the validator.
extern char** environ;

namespace orvo::test {
namespace {

// The python3 validator, spoken to over two pipes: one request line in, one answer line out.
class Validator {
 public:
  Validator() {
    int in[2], out[2];
    // O_CLOEXEC keeps these ends out of other children; the descriptors dup2 makes in the child do
    // not carry the flag, so the validator still gets them as 0 and 1.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
      failure_ = std::string("cannot make pipes: ") + std::strerror(errno);
      return;
    }
    // A test that writes to a validator which has died must see the failure, not die of SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // Mutable copies, because posix_spawn takes argv as char*; env looks python3 up on PATH.
    std::string env = "/usr/bin/env", python = "python3", script = ORVO_VALIDATOR_SCRIPT, dir = ORVO_SCHEMA_DIR;
    char* argv[] = {env.data(), python.data(), script.data(), dir.data(), nullptr};
    const int rc = posix_spawn(&pid_, env.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends so that a read sees end of file once the validator exits.
    close(in[0]);
    close(out[1]);
    requests_ = in[1];
    answers_ = out[0];
    // On spawn failure pid_ is reset so the destructor does not wait, while the pipe ends are
    // still closed there.
    if (rc != 0) {
      pid_ = -1;
      failure_ = std::string("cannot start the schema validator: ") + std::strerror(rc);
    }
  }

  ~Validator() {
    // Closing the request pipe first gives the validator end of file on its input, so the waitpid
    // that follows can return.
    if (requests_ >= 0) close(requests_);
    if (answers_ >= 0) close(answers_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }

  // "ok" or "invalid REASON"; a failure of the validator itself is reported as a problem too.
  std::string ask(const std::string& schema, const std::string& line) {
    std::lock_guard lock(mutex_);
    // After any failure the pipes are never used again.
    if (!failure_.empty()) return "invalid " + failure_;
    const std::string request = schema + "\t" + line + "\n";
    for (size_t done = 0; done < request.size();) {
      const ssize_t n = write(requests_, request.data() + done, request.size() - done);
      // EINTR is retried; any other error or a zero-byte write stops the validator for good.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return stop("the schema validator does not read its input (is python3-jsonschema installed?)");
      done += static_cast<size_t>(n);
    }
    std::string answer;
    for (char c;;) {
      // One byte at a time, so nothing past the answer's line feed is consumed.
      const ssize_t n = read(answers_, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return stop("the schema validator ended (is python3-jsonschema installed?)");
      if (c == '\n') return answer;
      answer += c;
    }
  }

 private:
  // Records the reason so that later asks fail at once instead of writing to a dead pipe.
  std::string stop(const std::string& why) {
    failure_ = why;
    return "invalid " + why;
  }

  std::mutex mutex_;
  pid_t pid_ = -1;
  int requests_ = -1;
  int answers_ = -1;
  std::string failure_;
};

Validator& validator() {
  static Validator instance;
  return instance;
}

// "/bin/dir/orvo-audio-route" gives "orvo-audio-route"; a path with no slash is returned whole.
std::string baseName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<std::string> schemaProblem(const std::string& schema, const std::string& line) {
  // A line feed would split the request into two protocol lines and put every later answer out of
  // step.
  if (line.find('\n') != std::string::npos) return "the line holds a line feed";
  const std::string answer = validator().ask(schema, line);
  if (answer == "ok") return std::nullopt;
  // Strips the 8-character "invalid " prefix; any other answer is returned whole as the problem.
  return answer.rfind("invalid ", 0) == 0 ? answer.substr(8) : answer;
}

void expectMatchesSchema(const std::string& schema, const std::string& line) {
  if (auto problem = schemaProblem(schema, line)) {
    ADD_FAILURE() << "the line does not match docs/schemas/" << schema << ".schema.json: " << *problem << "\n  line: "
                  << line;
  }
}

std::string outputSchema(const std::string& program, const std::vector<std::string>& args) {
  const std::string name = baseName(program);
  // Help and version texts are for people, not JSON.
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "--version")) return "";
  if (name == "orvo-meet-microphone") return "observer-result";
  if (name != "orvo-audio-route") return "";
  static const std::map<std::string, std::string> reports = {
      {"status", "route-status"},       {"activate", "route-activate"},   {"restore", "route-restore"},
      {"normalize", "route-normalize"}, {"processes", "route-processes"}, {"click", "route-click"},
      {"lease", "lease-reply"},
  };
  // No arguments means the status report, so {} maps to "route-status" and {"lease", path} to
  // "lease-reply".
  const std::string word = args.empty() ? "status" : args[0];
  const auto report = reports.find(word);
  // A word that is not served has no report: any line it printed fails as matching no schema.
  return report == reports.end() ? "no report for the command word " + word : report->second;
}

void expectOutputMatchesSchema(const std::string& schema, const std::string& output) {
  if (schema.empty()) return;
  // Only lines ended by a line feed are checked: for "a\nb" only "a" is, and an empty line is
  // checked as "".
  for (size_t start = 0, end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
    expectMatchesSchema(schema, output.substr(start, end - start));
  }
}

}  // namespace orvo::test
