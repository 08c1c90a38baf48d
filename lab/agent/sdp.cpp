/*
 * Reads and edits SDP as plain lines of text, without a full parser. The readers split the text
 * with lines(), which also strips carriage returns, and then match line prefixes. fingerprint()
 * insists that the DTLS fingerprints found agree, while video_offer() first collects the payload
 * types of the video sections and then chooses among them. with_max_message_size() works on the
 * original string instead, so that everything but the inserted line stays byte for byte the same.
 */
#include "sdp.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>
#include <vector>

namespace agent::sdp {
namespace {

std::string trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(trim(line));
  return out;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Returns -1 for anything that is not a hexadecimal digit, which fingerprint() takes as a
// malformed group.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// "a=<attribute>:<pt> <rest>" → pt and rest.
bool attribute(const std::string& line, const std::string& name, int& pt, std::string& rest) {
  // The colon is part of the prefix, so a longer attribute name that merely begins with `name`
  // does not match.
  const std::string prefix = "a=" + name + ":";
  if (line.rfind(prefix, 0) != 0) return false;
  std::istringstream in(line.substr(prefix.size()));
  if (!(in >> pt)) return false;
  std::getline(in, rest);
  rest = trim(rest);
  return true;
}

}  // namespace

// Scans session and media level alike and stops at the first bad line, even when an earlier one
// was good. `error` is written only on failure.
std::optional<lab::Bytes> fingerprint(const std::string& text, std::string& error) {
  std::optional<lab::Bytes> found;
  for (const auto& line : lines(text)) {
    if (line.rfind("a=fingerprint:", 0) != 0) continue;
    const std::string rest = line.substr(14);
    const auto space = rest.find(' ');
    if (space == std::string::npos) {
      error = "a=fingerprint malformado";
      return std::nullopt;
    }
    const std::string alg = rest.substr(0, space);
    if (lower(alg) != "sha-256") {
      error = "fingerprint DTLS com algoritmo não aceito: " + alg;
      return std::nullopt;
    }
    // Exactly 32 groups of two hexadecimal digits, colon-separated.
    lab::Bytes bytes;
    std::istringstream groups(trim(rest.substr(space + 1)));
    bool well_formed = true;
    for (std::string g; std::getline(groups, g, ':');) {
      // A group that is not two characters long gives -1 for both digits. "AB" gives 10 and 11, so
      // 10 * 16 + 11 = 171.
      const int hi = g.size() == 2 ? hex_digit(g[0]) : -1, lo = g.size() == 2 ? hex_digit(g[1]) : -1;
      well_formed = well_formed && hi >= 0 && lo >= 0;
      if (well_formed) bytes.push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    // One bad group empties the result, so the length check below catches bad digits and a wrong
    // number of groups together.
    if (!well_formed) bytes.clear();
    if (bytes.size() != 32) {
      error = "a=fingerprint com hex inválido";
      return std::nullopt;
    }
    if (found && *found != bytes) {
      error = "SDP com fingerprints DTLS divergentes";
      return std::nullopt;
    }
    found = bytes;
  }
  if (!found) error = "SDP sem fingerprint DTLS (DTLS-SRTP obrigatório)";
  return found;
}

std::optional<VideoOffer> video_offer(const std::string& text) {
  std::map<int, std::string> codec, fmtp;
  bool in_video = false;
  for (const auto& line : lines(text)) {
    // Each m= line switches the section, so payload types of other media, or lines before the
    // first m=, are not taken for video.
    if (line.rfind("m=", 0) == 0) in_video = line.rfind("m=video ", 0) == 0;
    if (!in_video) continue;
    int pt = 0;
    std::string rest;
    if (attribute(line, "rtpmap", pt, rest))
      codec[pt] = lower(rest);
    else if (attribute(line, "fmtp", pt, rest))
      fmtp[pt] = lower(rest);
  }
  // Compares whole parameters between semicolons: "apt=10" is not found in "apt=108", as a
  // substring search would have it.
  const auto has = [](const std::string& params, const std::string& item) {
    std::istringstream in(params);
    for (std::string p; std::getline(in, p, ';');) {
      if (trim(p) == item) return true;
    }
    return false;
  };
  VideoOffer offer;
  // The map is ordered by payload type, so among several matching formats the lowest number wins,
  // whatever order the offer lists them in. A format without an fmtp line gets empty parameters
  // and does not match.
  for (const auto& [pt, name] : codec) {
    if (offer.h264 < 0 && name == "h264/90000" && has(fmtp[pt], "packetization-mode=1") &&
        has(fmtp[pt], "profile-level-id=42e01f")) {
      offer.h264 = pt;
    }
  }
  if (offer.h264 < 0) return std::nullopt;
  // A second pass, because a retransmission format may have a lower number than the H.264 format
  // it refers to.
  for (const auto& [pt, name] : codec) {
    if (name == "rtx/90000" && has(fmtp[pt], "apt=" + std::to_string(offer.h264))) offer.rtx = pt;
    if (name == "red/90000") offer.red = true;
    if (name == "ulpfec/90000") offer.ulpfec = true;
  }
  return offer;
}

std::string with_max_message_size(const std::string& answer, std::size_t bytes) {
  const auto section = answer.find("m=application ");
  if (section == std::string::npos || (section > 0 && answer[section - 1] != '\n')) return answer;
  if (answer.find("a=max-message-size:") != std::string::npos) return answer;
  // The new line goes right before the next m= line, or at the end of the text when the data
  // section is last.
  auto end = answer.find("\nm=", section);
  end = end == std::string::npos ? answer.size() : end + 1;
  // Follows the line ending the answer already uses.
  const std::string eol = answer.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  std::string out = answer;
  if (end > 0 && out[end - 1] != '\n') {  // a last line without its end
    out.insert(end, eol);
    end += eol.size();
  }
  return out.insert(end, "a=max-message-size:" + std::to_string(bytes) + eol);
}

}  // namespace agent::sdp
