/*
 * Implements the shared parts of the quality checks. It sorts plain-text messages into warnings
 * and cautions, ranks statuses and raises them, and resets an invalid-data area to its unchecked
 * state. all_messages gathers every area's messages in the fixed key order and puts warnings
 * first. all_messages uses the pointer that area returns without checking it, so each key in
 * message_order must be one that area recognises.
 */
#include "dulo/quality/QAData.h"

#include <algorithm>
#include <cctype>

namespace dulo {

QAMessage QAMessage::from_plain(std::string text, int module) {
  // Warnings begin with an upper-case area name ("BT-", "DEPTH:"), cautions with a capitalised
  // one ("Depth:").
  bool letter = false;
  bool lower = false;
  // Only the first three characters are read, or fewer for a short text. Examples: "BT-" has
  // letters and no lower case, so it gets priority 1. "Depth:" has lower-case 'e' and 'p', so it
  // gets 2. An empty text, or one like "12 ", has no letter, so it is a caution.
  for (std::size_t i = 0; i < std::min<std::size_t>(3, text.size()); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    letter = letter || std::isalpha(c);
    lower = lower || std::islower(c);
  }
  const int priority = letter && !lower ? 1 : 2;
  return QAMessage{std::move(text), priority, module};
}

// Any string not listed ranks 0, the same as "inactive", so raise_status never lets an unknown
// status replace a known one.
int status_rank(std::string_view status) {
  if (status == "warning")
    return 3;
  if (status == "caution")
    return 2;
  if (status == "good")
    return 1;
  return 0;  // "inactive", "default"
}

void raise_status(std::string& status, std::string_view candidate) {
  if (status_rank(candidate) > status_rank(status))
    status = std::string(candidate);
}

// Every matrix is transects x planes. The checks then write at (row, plane), so each plane index
// they use must be below `planes`. NaN and false mark transects that were never checked.
void InvalidDataQA::reset(Index transects, Index planes) {
  status = "inactive";
  messages.clear();
  q_total = ArrayXXd::Constant(transects, planes, kNaN);
  q_max_run = ArrayXXd::Constant(transects, planes, kNaN);
  q_total_caution = ArrayXXb::Constant(transects, planes, false);
  q_total_warning = ArrayXXb::Constant(transects, planes, false);
  q_max_run_caution = ArrayXXb::Constant(transects, planes, false);
  q_max_run_warning = ArrayXXb::Constant(transects, planes, false);
  all_invalid = ArrayXb::Constant(transects, false);
}

const std::vector<std::string>& QAData::message_order() {
  static const std::vector<std::string> order = {
      "bt_vel",  "compass",   "depths",      "edges", "extrapolation", "gga_vel", "movingbed",
      "system_tst", "temperature", "transects", "user",  "vtg_vel",       "w_vel"};
  return order;
}

const QAArea* QAData::area(std::string_view key) const {
  if (key == "transects") return &transects;
  if (key == "system_tst") return &system_tst;
  if (key == "compass") return &compass;
  if (key == "temperature") return &temperature;
  if (key == "movingbed") return &movingbed;
  if (key == "user") return &user;
  if (key == "depths") return &depths;
  if (key == "bt_vel") return &bt_vel;
  if (key == "gga_vel") return &gga_vel;
  if (key == "vtg_vel") return &vtg_vel;
  if (key == "w_vel") return &w_vel;
  if (key == "extrapolation") return &extrapolation;
  if (key == "edges") return &edges;
  return nullptr;
}

std::vector<QAMessage> QAData::all_messages() const {
  std::vector<QAMessage> all;
  for (const std::string& key : message_order()) {
    const QAArea* a = area(key);
    all.insert(all.end(), a->messages.begin(), a->messages.end());
  }
  // stable_sort keeps the message_order sequence among messages of equal priority. Because only
  // priority is compared, all warnings (1) come before all cautions (2).
  std::stable_sort(all.begin(), all.end(),
                   [](const QAMessage& a, const QAMessage& b) { return a.priority < b.priority; });
  return all;
}

}  // namespace dulo
