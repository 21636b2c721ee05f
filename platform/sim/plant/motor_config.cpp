// Motor presets, the motor file reader and fault names.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board_sim.h"
#include "plant.h"
#include "plant_model.h"

namespace plant {
namespace {

// Turns the user's choice of motor and the fault names into plant settings. select_motor tries the
// preset names first and otherwise reads its argument as a file of key = value lines into a local
// Motor, so the running motor changes only when set_motor accepts the finished result. The
// functions that can fail return nullptr on success, else the text of what is wrong. Texts that
// carry details are built in the shared g_error, so they hold only until the next such failure.
constexpr Motor PRESETS[] = {preset_a(), preset_b(), preset_c()};
constexpr int NUM_PRESETS = 3;
// Accepted names of each preset besides its full name.
constexpr const char* PRESET_ALIASES[NUM_PRESETS][2] = {{"a", "racing"}, {"b", "propulsion"}, {"c", "large"}};

char g_error[320];

bool same_text_ignoring_case(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; a++, b++) {
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  }
  // The loop stops at the end of the shorter text, so only texts that end together are equal:
  // "large" against "large-5008" compares '\0' with '-' and gives false.
  return *a == *b;
}

int find_preset(const char* name) {
  for (int p = 0; p < NUM_PRESETS; p++) {
    if (same_text_ignoring_case(name, PRESETS[p].name)) return p;
    for (const char* alias : PRESET_ALIASES[p]) {
      if (same_text_ignoring_case(name, alias)) return p;
    }
  }
  return -1;
}

// Keys of a motor file, named as the fields they set.
struct Key {
  const char* name;
  // Reaches double fields only; magnet_poles is unsigned, so apply_line handles it apart from the
  // table.
  double Motor::*field;
};
constexpr Key KEYS[] = {
    {"kv_rpm_per_v", &Motor::kv_rpm_per_v},
    {"r_phase_ohm", &Motor::r_phase_ohm},
    {"l_phase_h", &Motor::l_phase_h},
    {"saliency", &Motor::saliency},
    {"third_harmonic", &Motor::third_harmonic},
    {"inertia_kg_m2", &Motor::inertia_kg_m2},
    {"prop_k_nm_s2", &Motor::prop_k_nm_s2},
    {"no_load_current_a", &Motor::no_load_current_a},
    {"no_load_voltage_v", &Motor::no_load_voltage_v},
    {"supply_r_ohm", &Motor::supply_r_ohm},
    {"bulk_c_f", &Motor::bulk_c_f},
};

// Works in place: the end is cut off inside the caller's buffer and the result points into that
// buffer.
char* trim(char* s) {
  while (std::isspace(static_cast<unsigned char>(*s))) s++;
  char* end = s + std::strlen(s);
  while (end > s && std::isspace(static_cast<unsigned char>(end[-1]))) *--end = '\0';
  return s;
}

bool parse_number(const char* text, double& out) {
  char* end = nullptr;
  out = std::strtod(text, &end);
  // Refuses empty text (nothing consumed), trailing characters as in "12x", and the "inf" and
  // "nan" that strtod accepts.
  return end != text && *end == '\0' && std::isfinite(out);
}

const char* fail(const char* path, int line, const char* what, const char* detail) {
  std::snprintf(g_error, sizeof g_error, "%s:%d: %s%s", path, line, what, detail);
  return g_error;
}

// One "key = value" line into m. Returns nullptr or the error text.
const char* apply_line(const char* path, int line, char* key, char* value, Motor& m) {
  if (std::strcmp(key, "base") == 0) {
    const int p = find_preset(value);
    if (p < 0) return fail(path, line, "base must name a preset: ", value);
    // Replaces the whole motor, name included, so settings from lines above a base line are lost.
    m = PRESETS[p];
    return nullptr;
  }
  if (std::strcmp(key, "name") == 0) {
    std::snprintf(m.name, sizeof m.name, "%s", value);
    return nullptr;
  }
  const Key* found = nullptr;
  for (const Key& k : KEYS) {
    if (std::strcmp(key, k.name) == 0) found = &k;
  }
  const bool poles = std::strcmp(key, "magnet_poles") == 0;
  const bool r_line = std::strcmp(key, "r_line_ohm") == 0;
  if (found == nullptr && !poles && !r_line) return fail(path, line, "unknown key ", key);
  double v = 0;
  if (!parse_number(value, v)) return fail(path, line, "expected a number, got ", value);
  if (poles) {
    // The range is checked before the cast because converting a negative or huge double to
    // unsigned is undefined. An odd count such as 7 passes here and is refused by motor_problem.
    if (v != std::floor(v) || v < 2 || v > 200) return fail(path, line, "magnet_poles must be a whole number from 2 to 200", "");
    m.magnet_poles = static_cast<unsigned>(v);
  } else if (r_line) {
    m.r_phase_ohm = v / 2.0;  // measured between two leads of a star (or its delta equivalent)
  } else {
    m.*found->field = v;
  }
  return nullptr;
}

const char* read_motor_file(const char* path, Motor& m) {
  FILE* f = std::fopen(path, "r");
  if (f == nullptr) {
    std::snprintf(g_error, sizeof g_error, "not a preset (a, b, c, racing-2306, propulsion-2814, large-5008) and not a readable file");
    return g_error;
  }
  if (const char* why = sim::unreadable_file(f)) {
    std::fclose(f);
    std::snprintf(g_error, sizeof g_error, "not a preset and not a motor file: %s", why);
    return g_error;
  }
  // Keys the file leaves out keep the values of this preset, unless a base line picks another.
  m = PRESETS[1];
  std::snprintf(m.name, sizeof m.name, "file");
  char buf[256];
  const char* why = nullptr;
  for (int line = 1; why == nullptr && std::fgets(buf, sizeof buf, f) != nullptr; line++) {
    // A full buffer without a newline means the line goes on, and its rest would be read as a line
    // of its own. A last line without a newline is accepted because the end of the file has been
    // reached.
    if (std::strchr(buf, '\n') == nullptr && !std::feof(f)) {
      why = fail(path, line, "line too long", "");
      break;
    }
    if (char* hash = std::strchr(buf, '#')) *hash = '\0';
    char* text = trim(buf);
    if (*text == '\0') continue;
    char* eq = std::strchr(text, '=');
    if (eq == nullptr) {
      why = fail(path, line, "expected key = value", "");
      break;
    }
    *eq = '\0';
    // The key is trimmed again, since cutting at '=' leaves the blanks before it at the key's end.
    why = apply_line(path, line, trim(text), trim(eq + 1), m);
  }
  // fgets returns null at the end of the file and on a read error alike; only ferror tells them
  // apart.
  if (why == nullptr && std::ferror(f)) {
    std::snprintf(g_error, sizeof g_error, "%s: %s", path, std::strerror(errno));
    why = g_error;
  }
  std::fclose(f);
  return why;
}

// False for NaN, as both comparisons fail.
bool in_range(double v, double lo, double hi) { return v >= lo && v <= hi; }

// Accepts the prefix followed by exactly one digit from 0 to 2. On failure phase is left
// untouched, which add_fault relies on.
bool phase_suffix(const char* name, const char* prefix, int& phase) {
  const size_t n = std::strlen(prefix);
  if (std::strncmp(name, prefix, n) != 0) return false;
  const char c = name[n];
  if (c < '0' || c > '2' || name[n + 1] != '\0') return false;
  phase = c - '0';
  return true;
}

}  // namespace

// Returns the first failed check in table order. The no-load voltage must leave some back-EMF:
// with 0.05 ohm per phase and 10 A, two phases drop 1 V, so it must be above 1 V.
const char* motor_problem(const Motor& m) {
  struct Check {
    bool ok;
    const char* text;
  };
  const Check checks[] = {
      {in_range(m.kv_rpm_per_v, 1, 100000), "kv_rpm_per_v must be from 1 to 100000"},
      {m.magnet_poles >= 2 && m.magnet_poles <= 200 && m.magnet_poles % 2 == 0, "magnet_poles must be even, 2 to 200"},
      {in_range(m.r_phase_ohm, 1e-4, 100), "r_phase_ohm must be from 1e-4 to 100"},
      {in_range(m.l_phase_h, 1e-7, 1), "l_phase_h must be from 1e-7 to 1"},
      {in_range(m.saliency, 0, 0.3), "saliency must be from 0 to 0.3"},
      {in_range(m.third_harmonic, -0.5, 0.5), "third_harmonic must be from -0.5 to 0.5"},
      {in_range(m.inertia_kg_m2, 1e-9, 100), "inertia_kg_m2 must be from 1e-9 to 100"},
      {in_range(m.prop_k_nm_s2, 0, 1), "prop_k_nm_s2 must be from 0 to 1"},
      {in_range(m.no_load_current_a, 0, 100), "no_load_current_a must be from 0 to 100"},
      {in_range(m.no_load_voltage_v, 0, 1000) &&
           (m.no_load_current_a == 0 || m.no_load_voltage_v > 2 * m.r_phase_ohm * m.no_load_current_a),
       "no_load_voltage_v must exceed the resistive drop of the no-load current"},
      {in_range(m.supply_r_ohm, 1e-4, 100), "supply_r_ohm must be from 1e-4 to 100"},
      {in_range(m.bulk_c_f, 1e-6, 1), "bulk_c_f must be from 1e-6 to 1"},
  };
  for (const Check& c : checks) {
    if (!c.ok) return c.text;
  }
  return nullptr;
}

const Motor* preset(int index) { return index >= 0 && index < NUM_PRESETS ? &PRESETS[index] : nullptr; }

const char* select_motor(const char* preset_or_path) {
  const int p = find_preset(preset_or_path);
  if (p >= 0) return set_motor(PRESETS[p]);
  Motor m{};
  if (const char* why = read_motor_file(preset_or_path, m)) return why;
  if (const char* why = set_motor(m)) {
    // why points to one of motor_problem's constant texts, not into g_error, so the two do not
    // overlap here.
    std::snprintf(g_error, sizeof g_error, "%s: %s", preset_or_path, why);
    return g_error;
  }
  return nullptr;
}

const char* add_fault(const char* name) {
  // Starts from the faults in force, so successive calls add up until "none" clears them; a
  // refused name returns before set_faults and changes nothing.
  Faults f = faults();
  int phase = 0;
  if (std::strcmp(name, "none") == 0) {
    f = Faults{};
  } else if (phase_suffix(name, "open-phase-", phase)) {
    f.open_phase[phase] = true;
  } else if (phase_suffix(name, "shorted-low-", phase) || phase_suffix(name, "shorted-high-", phase) ||
             std::strcmp(name, "shorted-half-bridge") == 0) {
    // "shorted-half-bridge" matches no suffix, so phase is still 0 and it means the same as
    // "shorted-low-0".
    const Switch side = std::strncmp(name, "shorted-high-", 13) == 0 ? Switch::high : Switch::low;
    if (f.stuck_on[phase] != Switch::off && f.stuck_on[phase] != side) return "a half-bridge can have one stuck switch";
    f.stuck_on[phase] = side;
  } else if (std::strcmp(name, "disconnected") == 0) {
    f.disconnected = true;
  } else if (std::strcmp(name, "locked-rotor") == 0) {
    f.locked_rotor = true;
  } else {
    return "expected open-phase-N, shorted-low-N, shorted-high-N (N = 0, 1, 2), shorted-half-bridge, disconnected, "
           "locked-rotor or none";
  }
  // Also zeroes the phase currents, even when the fault was already set.
  set_faults(f);
  return nullptr;
}

}  // namespace plant
