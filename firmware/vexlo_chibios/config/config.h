// Persistent parameter store: named numeric parameters held in RAM, kept in one flash region.
//
// Life cycle: parameters register themselves during static initialisation (CONFIG_PARAM_* at file
// scope); os::config::init freezes the set and loads the stored image; from then on values can be
// read, validated, changed by name, saved as a whole or erased back to defaults. Calling any
// operation other than registration before init, or registering after it, halts.
//
// Registration order is part of the storage format. Whatever order the static constructors run
// in, the store keeps the parameters in the order of the table in param_order.cpp; names missing
// from that table follow in the order they registered.
//
// Stored image (little-endian): [0] CRC-32 of all names in order, [4] CRC-32 of the value bytes,
// [8] N single-precision values. A changed set of names or damaged values yield the defaults.
//
// Power loss: the store may keep a second copy of the image in a storage of its own (on the board
// a separate flash erase page). Start-up loads the first copy that passes its checks, the primary
// before the backup. A save rewrites the copy that a start-up would not load first, completely and
// verified, and only then erases and rewrites the other one; within a copy the layout hash is
// programmed last, so a copy cut short anywhere fails its layout check. A power cut at any point of
// a save therefore starts on either the old or the new values, never on a mixture or the defaults
// (when there was a valid copy before). A copy that failed its checks is rewritten by the next save.
//
// Thread safety: get, set, describe, save and erase lock one mutex; configNameByIndex takes no lock.
// None may be called from an interrupt handler. Cost: lookups scan at most CONFIG_PARAMS_MAX names;
// save and erase mask interrupts during each flash page erase and block programming.
#pragma once

#include <cstdint>

#define CONFIG_PARAMS_MAX 50
#define CONFIG_PARAM_MAX_NAME_LENGTH 92

enum ConfigDataType {
  CONFIG_TYPE_FLOAT = 0,
  CONFIG_TYPE_INT = 1,
  CONFIG_TYPE_BOOL = 2,
};

// Descriptor of one parameter; a static constant that lives for the whole run (the store keeps a
// pointer to it).
struct ConfigParam {
  const char* name;
  float default_;
  float min;
  float max;
  ConfigDataType type;
};

// Appends a parameter; only during static initialisation. Halts on a null or duplicate name, an
// invalid default or more than CONFIG_PARAMS_MAX parameters.
void configRegisterParam_(const ConfigParam* param);

// Current value; halts when no parameter has this name.
float configGet(const char* name);
// 0 when stored; -2 no such parameter; -22 value not valid for it (the old value stays).
int configSet(const char* name, float value);
// Copies the descriptor; 0, or -2 when no parameter has this name. A null output halts.
int configGetDescr(const char* name, ConfigParam* out);
// Name at this registration index, null at or past the end; a negative index halts.
const char* configNameByIndex(int index);
// Writes all values to both copies (see Power loss above): 0 or the first backend error, -5 when a
// copy does not read back as written. When the first copy fails, the second is left untouched.
int configSave();
// Erases both copies (the backup first) and restores every default: the backends' result (>= 0 is
// success; the first error stops it and keeps the values).
int configErase();

namespace os::config {

// Byte-addressed storage of the image. Each operation returns 0 or a negative error number.
class IStorageBackend {
 public:
  virtual ~IStorageBackend() = default;
  virtual int read(unsigned offset, void* data, unsigned len) = 0;
  virtual int write(unsigned offset, const void* data, unsigned len) = 0;
  virtual int erase() = 0;
};

constexpr int InitCodeRestored = 1;
constexpr int InitCodeLayoutMismatch = 2;
constexpr int InitCodeCRCMismatch = 3;

// Freezes the store and loads the image from `storage`, or from `backup` (may be null: one copy only)
// when the first fails its checks: 1 when a copy was loaded, else 2, 3 or a read error of `storage`
// (values at their defaults); -22 for a null storage (the store stays unfrozen). Nothing is written.
// Halts when called twice.
int init(IStorageBackend* storage, IStorageBackend* backup = nullptr);

// Incremented by every successful configSet and configErase.
unsigned getModificationCounter();

// The console's "cfg" command; argv holds the words after "cfg". 0 or a negative error number.
int executeCLICommand(int argc, char* argv[]);

}  // namespace os::config

#define CONFIG_PARAM_CAT2_(a, b) a##b
#define CONFIG_PARAM_CAT_(a, b) CONFIG_PARAM_CAT2_(a, b)

// Defines a file-local descriptor and registers it during static initialisation. One per line.
#define CONFIG_PARAM_RAW_(name, default_, min, max, type)                                                                          \
  static const ConfigParam CONFIG_PARAM_CAT_(config_param_, __LINE__){name, static_cast<float>(default_), static_cast<float>(min), \
                                                                      static_cast<float>(max), type};                              \
  [[maybe_unused]] static const bool CONFIG_PARAM_CAT_(config_param_registered_, __LINE__) =                                       \
      (configRegisterParam_(&CONFIG_PARAM_CAT_(config_param_, __LINE__)), true)

#define CONFIG_PARAM_FLOAT(name, default_, min, max) CONFIG_PARAM_RAW_(name, default_, min, max, CONFIG_TYPE_FLOAT)
#define CONFIG_PARAM_INT(name, default_, min, max) CONFIG_PARAM_RAW_(name, default_, min, max, CONFIG_TYPE_INT)
#define CONFIG_PARAM_BOOL(name, default_) CONFIG_PARAM_RAW_(name, default_, 0, 1, CONFIG_TYPE_BOOL)
