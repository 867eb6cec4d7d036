#include "capture/suggest.h"

#include <algorithm>
#include <cctype>

namespace capture {

namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Edits (insert, delete, replace, swap of neighbours) that turn one text into the other.
std::size_t Distance(const std::string& a, const std::string& b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

}  // namespace

std::string ClosestName(std::string_view word, const std::vector<std::string>& candidates) {
  const std::string wanted = Lower(word);
  // Names are short; a long text is no slip of the fingers (and would cost its length squared).
  if (wanted.empty() || wanted.size() > 128) return {};
  // About one slip per four letters, at least one.
  const std::size_t allowed = std::max<std::size_t>(1, wanted.size() / 4);
  std::string best;
  std::size_t bestDistance = std::string::npos;
  for (const std::string& candidate : candidates) {
    const std::string lower = Lower(candidate);
    std::size_t distance = std::string::npos;
    // A prefix of a longer name ("class" for "classes") counts as close.
    if (lower.size() > wanted.size() && lower.compare(0, wanted.size(), wanted) == 0 && wanted.size() >= 3)
      distance = 1;
    else if (lower.size() <= wanted.size() + allowed && wanted.size() <= lower.size() + allowed)
      distance = Distance(wanted, lower);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = candidate;
    }
  }
  return bestDistance <= allowed ? best : std::string();
}

}  // namespace capture
