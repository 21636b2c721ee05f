/*
 * Walks the store by index until configNameByIndex returns null, so descriptors, defaults and
 * values come out in one order. Position i therefore means the same parameter in each vector,
 * which check_valid and same_values rely on. Both compare the sizes before touching elements.
 */
#include "store_checks.h"

#include <cmath>
#include <cstring>

#include "check.h"
#include "vexlo_chibios/config/float_eq.h"

namespace fuzz {

bool valid_for(const ConfigParam& param, float value) {
  if (!std::isfinite(value)) return false;
  const bool in_range = value >= param.min && value <= param.max;
  switch (param.type) {
    case CONFIG_TYPE_INT:
      // Truncation drops the fraction towards zero: 2.75 is compared with 2, and -2.75 with -2.
      return in_range && os::float_eq::close(std::trunc(value), value);
    case CONFIG_TYPE_BOOL:
      return os::float_eq::close(value, 0.0F) || os::float_eq::close(value, 1.0F);
    case CONFIG_TYPE_FLOAT:
      return in_range;
  }
  // Reached only by a type outside the three cases.
  return false;
}

std::vector<ConfigParam> parameters() {
  std::vector<ConfigParam> out;
  for (int i = 0; configNameByIndex(i) != nullptr; i++) {
    ConfigParam descr{};
    check(configGetDescr(configNameByIndex(i), &descr) == 0, "every listed name has a descriptor");
    out.push_back(descr);
  }
  return out;
}

std::vector<float> current_values() {
  std::vector<float> out;
  for (int i = 0; configNameByIndex(i) != nullptr; i++) out.push_back(configGet(configNameByIndex(i)));
  return out;
}

std::vector<float> default_values(const std::vector<ConfigParam>& params) {
  std::vector<float> out;
  for (const ConfigParam& p : params) out.push_back(p.default_);
  return out;
}

bool same_values(const std::vector<float>& a, const std::vector<float>& b) {
  // An empty vector's data() may be null, so memcmp is skipped for it.
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

void check_valid(const std::vector<ConfigParam>& params, const std::vector<float>& values) {
  check(params.size() == values.size(), "a value for every parameter");
  for (size_t i = 0; i < params.size(); i++) {
    if (!valid_for(params[i], values[i])) {
      // Printed before the check aborts, since its message names no parameter; nine significant
      // digits tell any two floats apart.
      std::fprintf(stderr, "parameter %s holds %.9g, outside what it may hold\n", params[i].name, static_cast<double>(values[i]));
      check(false, "every value is valid for its parameter");
    }
  }
}

}  // namespace fuzz
