// Reader of the committed vector files (see tests/vectors/README.md); host-only test support.
#pragma once

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace vectors {

// Takes two digits at a time: "0aff" gives {0x0a, 0xff}. A lone "-" is how the files write an
// empty byte string, since a word split on blanks cannot be empty. A pair that is no number, such
// as "zz", makes std::stoul throw.
inline std::vector<uint8_t> from_hex(const std::string& hex) {
  std::vector<uint8_t> out;
  if (hex == "-") {
    return out;
  }
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

inline std::string path(const std::string& file) { return std::string(TORVIN_VECTORS_DIR) + "/" + file; }

// Lines of a vector file without comments and blank lines, split into words.
inline std::vector<std::vector<std::string>> read_records(const std::string& file) {
  // A file that cannot be opened reads like an empty one: the result has no records, and a test
  // that loops over them checks nothing.
  std::ifstream in(path(file));
  std::vector<std::vector<std::string>> records;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') {
      continue;
    }
    std::istringstream words(line);
    std::vector<std::string> record;
    for (std::string word; words >> word;) {
      record.push_back(word);
    }
    records.push_back(record);
  }
  return records;
}

struct SerializedCase {
  std::string type;  // e.g. "uavcan.node.Heartbeat.1.0" or "uavcan.node.GetInfo.1.0.Response"
  std::string name;
  std::vector<uint8_t> bytes;
};

inline std::vector<SerializedCase> read_dsdl_vectors() {
  std::vector<SerializedCase> cases;
  for (const auto& r : read_records("dsdl_vectors.txt")) {
    // The first two words are required, and at() throws without them; a missing third word means
    // no bytes, the same as "-".
    cases.push_back({r.at(0), r.at(1), r.size() > 2 ? from_hex(r[2]) : std::vector<uint8_t>{}});
  }
  return cases;
}

struct Frame {
  uint32_t can_id;
  std::vector<uint8_t> data;
};

// The fields before frames follow the word order of a "transfer" line; frames come from the
// "frame" lines after it.
struct TransferCase {
  std::string name;
  std::string kind;  // msg, req, resp
  uint8_t priority;
  uint16_t port;
  std::optional<uint8_t> source;       // none: anonymous
  std::optional<uint8_t> destination;  // services only
  uint8_t transfer_id;
  size_t mtu;
  std::vector<uint8_t> payload;
  std::vector<Frame> frames;
};

inline std::optional<uint8_t> optional_node(const std::string& word) {
  if (word == "-") {
    return std::nullopt;
  }
  return static_cast<uint8_t>(std::stoul(word));
}

// Order in the file matters: a "frame" line belongs to the nearest "transfer" line above it, and
// one before the first transfer is dropped. Numbers are decimal except the CAN ID and the byte
// strings, which are hexadecimal.
inline std::vector<TransferCase> read_can_transfers() {
  std::vector<TransferCase> cases;
  for (const auto& r : read_records("can_transfers.txt")) {
    if (r.at(0) == "transfer") {
      cases.push_back(TransferCase{r.at(1),
                                   r.at(2),
                                   static_cast<uint8_t>(std::stoul(r.at(3))),
                                   static_cast<uint16_t>(std::stoul(r.at(4))),
                                   optional_node(r.at(5)),
                                   optional_node(r.at(6)),
                                   static_cast<uint8_t>(std::stoul(r.at(7))),
                                   std::stoul(r.at(8)),
                                   from_hex(r.at(9)),
                                   {}});
    } else if (r.at(0) == "frame" && !cases.empty()) {
      cases.back().frames.push_back({static_cast<uint32_t>(std::stoul(r.at(1), nullptr, 16)), from_hex(r.at(2))});
    }
  }
  return cases;
}

// Returns a reference into cases, so the vector must outlive its use. The first of several equal
// names wins. An unknown name gives a static empty case, with no name, payload or frames, instead
// of an error.
inline const TransferCase& find_transfer(const std::vector<TransferCase>& cases, const std::string& name) {
  for (const auto& c : cases) {
    if (c.name == name) {
      return c;
    }
  }
  static const TransferCase kMissing{};
  return kMissing;
}

}  // namespace vectors
