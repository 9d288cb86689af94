#include "Cli.h"

#include "Commands.h"

#include "dulo/Version.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

namespace dulo::cli {

namespace {

constexpr std::string_view kDescription =
    "Dulo computes the discharge of a river measured from a moving boat with an acoustic\n"
    "Doppler current profiler (TRDI WinRiver II, SonTek and Nortek RiverSurveyor Live data).";

constexpr std::size_t kSynopsisWidth = 28;
constexpr std::size_t kColumn = kSynopsisWidth + 4;  // where descriptions start
constexpr std::size_t kLineWidth = 100;

// `text` broken at blanks into lines of at most `width` characters; a longer word, or a bracketed
// part of a synopsis ("[--set KEY=VALUE]"), stays whole.
std::string wrapped(std::string_view text, std::size_t width) {
  std::vector<std::string_view> words;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || (text[i] == ' ' && depth == 0)) {
      words.push_back(text.substr(start, i - start));
      start = i + 1;
    } else if (text[i] == '[') {
      ++depth;
    } else if (text[i] == ']' && depth > 0) {
      --depth;
    }
  }
  std::string result;
  std::size_t line = 0;  // characters on the current line
  for (std::string_view word : words) {
    if (line > 0 && line + 1 + word.size() > width) {
      result += '\n';
      line = 0;
    } else if (line > 0) {
      result += ' ';
      ++line;
    }
    result += word;
    line += word.size();
  }
  return result;
}

// `lines` with every line after the first indented by `indent` blanks.
std::string hanging(const std::string& lines, std::size_t indent) {
  std::string result;
  for (char c : lines) {
    result += c;
    if (c == '\n')
      result.append(indent, ' ');
  }
  return result;
}

// Dulo's help: each command's usage line as written for it, its summary, then its arguments and
// options as CLI11 lists them.
class HelpFormatter final : public CLI::Formatter {
 public:
  HelpFormatter() {
    label("Positionals", "Arguments");
    column_width(kColumn);
  }

  void set_synopsis(const CLI::App* command, std::string synopsis) {
    synopses_[command] = std::move(synopsis);
  }

  std::string synopsis(const CLI::App* command) const {
    const auto found = synopses_.find(command);
    return found == synopses_.end() ? command->get_name() : found->second;
  }

  std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode mode) const override {
    if (app->get_parent() == nullptr)
      return program_help(app, mode);
    std::ostringstream out;
    out << "Usage: " << hanging(wrapped("dulo-cli " + synopsis(app), kLineWidth - 7), 7) << "\n\n"
        << wrapped(app->get_description(), kLineWidth) << "\n";
    out << make_positionals(app) << make_groups(app, mode);
    return out.str();
  }

  // The option's description broken into lines that fit beside its name.
  std::string make_option_desc(const CLI::Option* option) const override {
    return wrapped(option->get_description(), kLineWidth - kColumn);
  }

  // A value's placeholder as written for the option ("K", "KEY=VALUE"); nothing for flags and
  // arguments, whose names say it.
  std::string make_option_opts(const CLI::Option* option) const override {
    const std::string& text = option->get_option_text();
    return text.empty() ? std::string() : " " + text;
  }

 private:
  std::string program_help(const CLI::App* app, CLI::AppFormatMode mode) const {
    std::ostringstream out;
    out << "dulo-cli " << kVersion << "\n\n" << app->get_description() << "\n\n";
    out << "Usage:\n  dulo-cli [--help | --version]\n  dulo-cli COMMAND [ARGS...]\n\n";
    out << "Commands:\n";
    for (const CLI::App* command : app->get_subcommands({})) {
      // The synopsis in its column, or on lines of its own when it is wider.
      std::string head = synopsis(command);
      if (head.size() > kSynopsisWidth)
        head = hanging(wrapped(head, kLineWidth - 6), 4) + "\n" + std::string(kColumn, ' ');
      else
        head.resize(kColumn - 2, ' ');
      out << "  " << head
          << hanging(wrapped(command->get_description(), kLineWidth - kColumn), kColumn) << "\n";
    }
    out << make_groups(app, mode);
    out << "\nRun 'dulo-cli help COMMAND' or 'dulo-cli COMMAND --help' for the options of one "
           "command.\n";
    return out.str();
  }

  std::map<const CLI::App*, std::string> synopses_;
};

std::string version_text() {
  return "dulo-cli " + std::string(kVersion) + "\n" + std::string(kDescription) +
         "\nLicence: GPL-3.0-or-later. This is free software; there is NO WARRANTY.\n";
}

// The subcommand on the command line, if any.
const CLI::App* chosen(const CLI::App& app) {
  const std::vector<CLI::App*> chosen = app.get_subcommands();
  return chosen.empty() ? nullptr : chosen.front();
}

// The first argument `app` did not know, as dulo-cli names it; "" when there is none.
std::string leftover(const CLI::App& app) {
  const std::vector<std::string> rest = app.remaining();
  if (rest.empty())
    return {};
  const std::string& first = rest.front();
  if (first.size() > 1 && first.front() == '-')
    return "unknown option '" + first + "'";
  return (app.get_parent() == nullptr ? "unknown command '" : "unexpected argument '") + first +
         "'";
}

// CLI11's report of a command line it refused, in Dulo's words where Dulo has its own.
std::string problem_of(const CLI::ParseError& e, const CLI::App* command) {
  std::string text = e.what();
  const std::size_t colon = text.find(": ");
  if (colon == std::string::npos)
    return text;
  const std::string name = text.substr(0, colon);
  if (e.get_name() == "ArgumentMismatch" && text.size() > 8 &&
      text.compare(text.size() - 8, 8, " missing") == 0)
    return name + " needs a value";  // the arguments ended before the option's value
  // The checks of Dulo's options say in full what is wrong; CLI11 puts the option's name first.
  if (e.get_name() == "ValidationError" && command != nullptr &&
      command->get_option_no_throw(name) != nullptr)
    return text.substr(colon + 2);
  return text;
}

int program_usage_error(std::ostream& err, std::string_view problem) {
  err << "dulo-cli: " << problem << ". Run 'dulo-cli --help'.\n";
  return 2;
}

}  // namespace

CLI::App& add_command(CLI::App& parent, const std::string& name, const std::string& synopsis,
                      const std::string& summary) {
  CLI::App& command = *parent.add_subcommand(name, summary);
  command.allow_extras();  // reported by dulo-cli itself, with the command's usage
  if (const auto help = std::dynamic_pointer_cast<HelpFormatter>(parent.get_formatter()))
    help->set_synopsis(&command, synopsis);
  return command;
}

int usage_error(const CLI::App& command, std::ostream& err, std::string_view problem) {
  std::string synopsis = command.get_name();
  if (const auto help = std::dynamic_pointer_cast<HelpFormatter>(command.get_formatter()))
    synopsis = help->synopsis(&command);
  err << "dulo-cli: " << command.get_name() << ": " << problem << ". Usage: dulo-cli " << synopsis
      << "\n";
  return 2;
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        bool show_progress) {
  try {
    CLI::App app(std::string(kDescription), "dulo-cli");
    app.formatter(std::make_shared<HelpFormatter>());
    app.set_help_flag("-h,--help", "show this help and exit");
    app.set_version_flag("-V,--version", std::string(), "show the version and exit");
    app.require_subcommand(0, 1);
    app.allow_extras();  // an unknown command is reported by dulo-cli

    std::vector<std::pair<const CLI::App*, Action>> actions;

    CLI::App& help =
        add_command(app, "help", "help [COMMAND]", "show help for dulo-cli or one of its commands");
    std::string topic;
    help.add_option("COMMAND", topic, "the command to describe");
    actions.emplace_back(&help, [&app, &topic](const Streams& s) {
      if (topic.empty()) {
        s.out << app.help();
        return 0;
      }
      for (const CLI::App* command : app.get_subcommands({}))
        if (command->get_name() == topic) {
          s.out << command->help();
          return 0;
        }
      return program_usage_error(s.err, "unknown command '" + topic + "'");
    });

    CLI::App& version =
        add_command(app, "version", "version", "show the version and a short description");
    actions.emplace_back(&version, [](const Streams& s) {
      s.out << version_text();
      return 0;
    });

    for (auto add : {add_pd0, add_mmt, add_summary, add_settings, add_save, add_kml, add_batch}) {
      Action action = add(app);
      actions.emplace_back(app.get_subcommands({}).back(), std::move(action));
    }

    if (args.empty()) {
      err << app.help();
      return 2;
    }
    std::vector<std::string> reversed(args.rbegin(), args.rend());  // as CLI11 takes them
    try {
      app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
      out << app.help();  // of the command when one was named
      return 0;
    } catch (const CLI::CallForVersion&) {
      out << version_text();
      return 0;
    } catch (const CLI::ParseError& e) {
      const CLI::App* command = chosen(app);
      const std::string problem = problem_of(e, command);
      return command ? usage_error(*command, err, problem) : program_usage_error(err, problem);
    }

    if (const std::string problem = leftover(app); !problem.empty())
      return program_usage_error(err, problem);
    const CLI::App* command = chosen(app);
    if (command == nullptr) {
      err << app.help();
      return 2;
    }
    if (const std::string problem = leftover(*command); !problem.empty())
      return usage_error(*command, err, problem);
    const Streams streams{out, err, show_progress};
    for (const auto& [owner, action] : actions)
      if (owner == command)
        return action(streams);
    return program_usage_error(err, "unknown command '" + command->get_name() + "'");
  } catch (const std::exception& e) {
    err << "dulo-cli: " << e.what() << "\n";
    return 1;
  } catch (...) {
    err << "dulo-cli: unexpected failure\n";
    return 1;
  }
}

}  // namespace dulo::cli
