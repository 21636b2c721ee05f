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
os::config::IStorageBackend* g_storage;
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
uint32_t valueCRC() { return os::config::crc32(_value_pool, static_cast<int>(valueBytes())); }

// The image fails its checks as a whole: every value falls back to its default.
int loadImage() {
  uint32_t stored_hash = 0xDEADBEEFU;
  int res = g_storage->read(OFFSET_LAYOUT_HASH, &stored_hash, sizeof(stored_hash));
  if (res != 0) return res;
  if (stored_hash != _layout_hash) return os::config::InitCodeLayoutMismatch;

  res = g_storage->read(OFFSET_VALUES, _value_pool, valueBytes());
  if (res != 0) return res;
  const uint32_t actual_crc = valueCRC();
  uint32_t stored_crc = 0;
  res = g_storage->read(OFFSET_VALUE_CRC, &stored_crc, sizeof(stored_crc));
  if (res != 0) return res;
  if (stored_crc != actual_crc) return os::config::InitCodeCRCMismatch;
  return os::config::InitCodeRestored;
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
  int res = g_storage->erase();
  if (res != 0) return res;
  res = g_storage->write(OFFSET_LAYOUT_HASH, &_layout_hash, sizeof(_layout_hash));
  if (res != 0) return res;
  const uint32_t crc = valueCRC();
  res = g_storage->write(OFFSET_VALUE_CRC, &crc, sizeof(crc));
  if (res != 0) return res;
  return g_storage->write(OFFSET_VALUES, _value_pool, valueBytes());
}

int configErase() {
  ASSERT_ALWAYS(_frozen);
  os::MutexLocker locker(_mutex);
  const int res = g_storage->erase();
  if (res >= 0) {
    resetToDefaults();
    _modification_cnt++;
  }
  return res;
}

namespace os::config {

int init(IStorageBackend* storage) {
  ASSERT_ALWAYS(_num_params <= CONFIG_PARAMS_MAX);
  ASSERT_ALWAYS(!_frozen);
  if (storage == nullptr) return ERR_INVAL;
  _frozen = true;
  g_storage = storage;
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
