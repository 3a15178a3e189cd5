// Shell commands that put the new app in place with administrator rights, and the OS's way to run them.
#include "updater/elevate.hpp"

#include "updater/run_program.hpp"

namespace updater {

// osascript passes the two paths that follow the script as argv. The result becomes one of two
// words, and the shell `case` in elevated_shell_command branches on them.
const std::string_view kSwapScript =
    "function run(argv) {\n"
    "  ObjC.import(\"stdio\");\n"
    "  return $.renamex_np(argv[0], argv[1], 2) === 0 ? \"swapped\" : \"failed\";\n"
    "}";

namespace {
constexpr const char* kMoveFailed = "Failed to move the new app into place";
}

// Each single quote closes the word, adds an escaped quote and reopens it, so `it's` becomes
// `'it'\''s'`. Empty text gives `''`, which is still one word.
std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

std::string elevated_shell_command(const std::filesystem::path& new_app, const std::filesystem::path& app,
                                   const std::filesystem::path& backup) {
  // After a swap, `n` holds the old app, so removing it finishes the update. Empty or other
  // output, such as when osascript fails to run, exits 1 before anything moves. The script itself
  // is quoted because it holds quotes and `$`.
  const std::string n = shell_quote(new_app.native()), a = shell_quote(app.native()), b = shell_quote(backup.native());
  return "case \"$(/usr/bin/osascript -l JavaScript -e " + shell_quote(kSwapScript) + " " + n + " " + a +
         " 2>/dev/null)\" in swapped) rm -rf " + n + ";; failed) mv -f " + a + " " + b + " && { mv -f " + n + " " + a +
         " || { mv -f " + b + " " + a + "; exit 1; }; } && rm -rf " + b + ";; *) exit 1;; esac";
}

std::string linux_elevated_shell_command(const std::filesystem::path& new_app, const std::filesystem::path& app,
                                         const std::filesystem::path& backup) {
  const std::string n = shell_quote(new_app.native()), a = shell_quote(app.native()), b = shell_quote(backup.native());
  // -T: never move into an existing folder of that name.
  return "mv -fT " + a + " " + b + " && { mv -fT " + n + " " + a + " || { mv -fT " + b + " " + a +
         "; exit 1; }; } && rm -rf " + b;
}

std::string host_elevated_shell_command(const std::filesystem::path& new_app, const std::filesystem::path& app,
                                        const std::filesystem::path& backup) {
#if defined(__APPLE__)
  return elevated_shell_command(new_app, app, backup);
#else
  return linux_elevated_shell_command(new_app, app, backup);
#endif
}

// Only backslashes and double quotes need escaping, so `say "hi"` becomes `"say \"hi\""`.
std::string applescript_quote(std::string_view command) {
  std::string out = "\"";
  for (char c : command) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '"')
      out += "\\\"";
    else
      out += c;
  }
  out += '"';
  return out;
}

std::string applescript_for(std::string_view command) {
  return "do shell script " + applescript_quote(command) + " with administrator privileges";
}

namespace {

// A command that cannot start and one that exits non-zero report the same message, so callers
// cannot tell them apart.
core::Status run_elevated(const std::string& shell_command) {
#if defined(__APPLE__)
  const std::filesystem::path program = "/usr/bin/osascript";
  const std::vector<std::string> argv = {"osascript", "-e", applescript_for(shell_command)};
#else
  auto found = find_in_path("pkexec");
  if (!found) return core::error(kMoveFailed);
  const std::filesystem::path program = *found;
  const std::vector<std::string> argv = {"pkexec", "/bin/sh", "-c", shell_command};
#endif
  auto status = run_and_wait(program, argv);
  if (!status || *status != 0) return core::error(kMoveFailed);
  return {};
}

}  // namespace

std::function<core::Status(const std::string& shell_command)> default_run_elevated() {
  return run_elevated;
}

}  // namespace updater
