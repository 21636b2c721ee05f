#include "vexlo_chibios/config/config.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "vexlo_chibios/config/crc32.h"
#include "vexlo_chibios/config/float_eq.h"
#include "vexlo_chibios/util/float_int.h"
#include "vexlo_chibios/config/param_order.h"
#include "vexlo_chibios/sys/mutex.h"
#include "vexlo_chibios/sys/sys.h"

namespace {

constexpr int ERR_NOENT = -2;
constexpr int ERR_IO = -5;
constexpr int ERR_INVAL = -22;

constexpr unsigned OFFSET_LAYOUT_HASH = 0;
constexpr unsigned OFFSET_VALUE_CRC = 4;
constexpr unsigned OFFSET_VALUES = 8;

// Zero-initialised before any static constructor runs, so registration may come first.
const ConfigParam* _descr_pool[CONFIG_PARAMS_MAX];
float _value_pool[CONFIG_PARAMS_MAX];
int _num_params;
uint32_t _layout_hash;
bool _frozen;
unsigned _modification_cnt;
os::config::IStorageBackend* g_storage;  // the primary copy
os::config::IStorageBackend* g_backup;   // the second copy, or null
float _read_back[CONFIG_PARAMS_MAX];     // a copy's values as read back, under _mutex
os::Mutex _mutex;

// Names the order table does not list go last, in the order they registered.
int rankOf(const ConfigParam* descr) {
  const int rank = os::config::registrationRank(descr->name);
  return rank < 0 ? INT_MAX : rank;
}

bool isInRange(const ConfigParam* descr, float v) { return !(v > descr->max || v < descr->min); }

bool isValid(const ConfigParam* descr, float v) {
  if (!std::isfinite(v)) return false;
  if (std::strlen(descr->name) > CONFIG_PARAM_MAX_NAME_LENGTH) return false;
  switch (descr->type) {
    case CONFIG_TYPE_INT:
      return os::float_eq::close(static_cast<float>(os::truncateSaturating<int32_t>(v)), v) && isInRange(descr, v);
    case CONFIG_TYPE_BOOL:
      return os::float_eq::close(v, 0.0F) || os::float_eq::close(v, 1.0F);
    case CONFIG_TYPE_FLOAT:
      return isInRange(descr, v);
  }
  OS_ASSERT(!"unknown parameter type");
  return false;
}

int indexByName(const char* name) {
  for (int i = 0; i < _num_params; i++) {
    if (std::strcmp(_descr_pool[i]->name, name) == 0) return i;
  }
  return -1;
}

void resetToDefaults() {
  for (int i = 0; i < _num_params; i++) _value_pool[i] = _descr_pool[i]->default_;
}

uint32_t computeLayoutHash() {
  uint32_t hash = 0;
  for (int i = 0; i < _num_params; i++) {
    const char* name = _descr_pool[i]->name;
    hash = os::config::crc32Update(hash, name, static_cast<int>(std::strlen(name)));
  }
  return hash;
}

unsigned valueBytes() { return static_cast<unsigned>(_num_params) * sizeof(float); }
uint32_t valueCRC(const float* values) { return os::config::crc32(values, static_cast<int>(valueBytes())); }

// Reads one copy's values into `values` (CONFIG_PARAMS_MAX floats): InitCodeRestored when the copy
// passes the layout and value checks, InitCodeLayoutMismatch or InitCodeCRCMismatch when it fails
// them as a whole, or the read error.
int readCopy(os::config::IStorageBackend* copy, float* values) {
  uint32_t stored_hash = 0xDEADBEEFU;
  int res = copy->read(OFFSET_LAYOUT_HASH, &stored_hash, sizeof(stored_hash));
  if (res != 0) return res;
  if (stored_hash != _layout_hash) return os::config::InitCodeLayoutMismatch;

  res = copy->read(OFFSET_VALUES, values, valueBytes());
  if (res != 0) return res;
  uint32_t stored_crc = 0;
  res = copy->read(OFFSET_VALUE_CRC, &stored_crc, sizeof(stored_crc));
  if (res != 0) return res;
  return stored_crc == valueCRC(values) ? os::config::InitCodeRestored : os::config::InitCodeCRCMismatch;
}

// The primary first, then the backup; the primary's result when neither passes.
int loadImage() {
  const int res = readCopy(g_storage, _value_pool);
  if (res == os::config::InitCodeRestored || g_backup == nullptr) return res;
  if (readCopy(g_backup, _value_pool) != os::config::InitCodeRestored) return res;
  os::lowsyslog("Config: primary copy rejected (%d), backup loaded\n", res);
  return os::config::InitCodeRestored;
}

// The copy holds exactly the current values and passes the checks of a start-up.
bool copyHoldsValues(os::config::IStorageBackend* copy) {
  return readCopy(copy, _read_back) == os::config::InitCodeRestored && std::memcmp(_read_back, _value_pool, valueBytes()) == 0;
}

// Erases one copy and writes the current values into it, the layout hash last: until that last
// write lands the copy fails the layout check, wherever the power fails. -5 when it does not read
// back as written.
int writeCopy(os::config::IStorageBackend* copy) {
  int res = copy->erase();
  if (res != 0) return res;
  res = copy->write(OFFSET_VALUES, _value_pool, valueBytes());
  if (res != 0) return res;
  const uint32_t crc = valueCRC(_value_pool);
  res = copy->write(OFFSET_VALUE_CRC, &crc, sizeof(crc));
  if (res != 0) return res;
  res = copy->write(OFFSET_LAYOUT_HASH, &_layout_hash, sizeof(_layout_hash));
  if (res != 0) return res;
  return copyHoldsValues(copy) ? 0 : ERR_IO;
}

}  // namespace

void configRegisterParam_(const ConfigParam* param) {
  ASSERT_ALWAYS(!_frozen);
  OS_ASSERT(param != nullptr && param->name != nullptr);
  OS_ASSERT(_num_params < CONFIG_PARAMS_MAX);
  OS_ASSERT(isValid(param, param->default_));
  OS_ASSERT(indexByName(param->name) < 0);
  OS_ASSERT(_descr_pool[_num_params] == nullptr && os::float_eq::close(_value_pool[_num_params], 0.0F));

  const int rank = rankOf(param);
  int pos = _num_params;
  while (pos > 0 && rankOf(_descr_pool[pos - 1]) > rank) {
    _descr_pool[pos] = _descr_pool[pos - 1];
    _value_pool[pos] = _value_pool[pos - 1];
    pos--;
  }
  _descr_pool[pos] = param;
  _value_pool[pos] = param->default_;
  _num_params++;
}

float configGet(const char* name) {
  ASSERT_ALWAYS(_frozen);
  os::MutexLocker locker(_mutex);
  const int index = indexByName(name);
  OS_ASSERT(index >= 0);
  const float value = _value_pool[index];
  OS_ASSERT(std::isfinite(value));
  return value;
}

int configSet(const char* name, float value) {
  ASSERT_ALWAYS(_frozen);
  os::MutexLocker locker(_mutex);
  const int index = indexByName(name);
  if (index < 0) return ERR_NOENT;
  if (!isValid(_descr_pool[index], value)) return ERR_INVAL;
  _modification_cnt++;
  _value_pool[index] = value;
  return 0;
}

int configGetDescr(const char* name, ConfigParam* out) {
  ASSERT_ALWAYS(_frozen);
  OS_ASSERT(out != nullptr);
  os::MutexLocker locker(_mutex);
  const int index = indexByName(name);
  if (index < 0) return ERR_NOENT;
  *out = *_descr_pool[index];
  return 0;
}

const char* configNameByIndex(int index) {
  ASSERT_ALWAYS(_frozen);
  OS_ASSERT(index >= 0);
  return index < _num_params ? _descr_pool[index]->name : nullptr;
}

int configSave() {
  ASSERT_ALWAYS(_frozen);
  os::MutexLocker locker(_mutex);
  if (g_backup == nullptr) return writeCopy(g_storage);
  // The copy that a start-up would load now is the last to be erased: while it is rewritten, the
  // other one already holds the new values in full.
  const bool primary_loads = readCopy(g_storage, _read_back) == os::config::InitCodeRestored;
  os::config::IStorageBackend* first = primary_loads ? g_backup : g_storage;
  os::config::IStorageBackend* second = primary_loads ? g_storage : g_backup;
  const int res = writeCopy(first);
  if (res != 0) return res;
  return writeCopy(second);
}

int configErase() {
  ASSERT_ALWAYS(_frozen);
  os::MutexLocker locker(_mutex);
  int res = g_backup != nullptr ? g_backup->erase() : 0;
  if (res >= 0) res = g_storage->erase();
  if (res >= 0) {
    resetToDefaults();
    _modification_cnt++;
  }
  return res;
}

namespace os::config {

int init(IStorageBackend* storage, IStorageBackend* backup) {
  ASSERT_ALWAYS(_num_params <= CONFIG_PARAMS_MAX);
  ASSERT_ALWAYS(!_frozen);
  if (storage == nullptr) return ERR_INVAL;
  _frozen = true;
  g_storage = storage;
  g_backup = backup;
  _layout_hash = computeLayoutHash();

  const int res = loadImage();
  if (res != InitCodeRestored) {
    resetToDefaults();
    return res;
  }
  for (int i = 0; i < _num_params; i++) {
    if (!isValid(_descr_pool[i], _value_pool[i])) _value_pool[i] = _descr_pool[i]->default_;
  }
  return InitCodeRestored;
}

unsigned getModificationCounter() { return _modification_cnt; }

}  // namespace os::config
