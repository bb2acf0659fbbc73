#pragma once

// The report the download engine hands to the engine callback, one per device event. Its layout
// is shared with the engine libraries, so every offset below is a wire format. Included by the
// program and by our own engine; depends on nothing but the standard library.

#include <cstddef>
#include <cstdint>

constexpr std::size_t kDeviceMessageUnits = 2000;
constexpr std::size_t kDeviceAddressUnits = 260;

#pragma pack(push, 4)
struct DeviceStatusRecord {
    uint32_t reservedA;                       // the engine's; only carried
    int32_t stage;                            // 1 = boot ROM, 2 = boot loader
    int32_t value;                            // percent for progress states, error code for 15
    char16_t message[kDeviceMessageUnits];    // zero-terminated inside the field, or filling it
    char16_t usbAddress[kDeviceAddressUnits]; // zero-terminated inside the field, or filling it
    int32_t state;                            // see DeviceState
    uint32_t reservedB;                       // the engine's; only carried
    int64_t startTime;                        // seconds, on the scale of deviceClockNow()
    uint32_t reservedC;                       // the engine's; only carried
};
#pragma pack(pop)

static_assert(sizeof(DeviceStatusRecord) == 4552);
static_assert(offsetof(DeviceStatusRecord, reservedA) == 0);
static_assert(offsetof(DeviceStatusRecord, stage) == 4);
static_assert(offsetof(DeviceStatusRecord, value) == 8);
static_assert(offsetof(DeviceStatusRecord, message) == 12);
static_assert(offsetof(DeviceStatusRecord, usbAddress) == 4012);
static_assert(offsetof(DeviceStatusRecord, state) == 4532);
static_assert(offsetof(DeviceStatusRecord, reservedB) == 4536);
static_assert(offsetof(DeviceStatusRecord, startTime) == 4540);
static_assert(offsetof(DeviceStatusRecord, reservedC) == 4548);

// Boot stages a report can come from.
enum DeviceStage : int32_t {
    StageBootRom = 1,
    StageBootLoader = 2,
};

// State codes carried in DeviceStatusRecord::state.
enum DeviceState : int32_t {
    StateIdle = 0,
    StateImageInitialization = 1,
    StateBootRomInitialization = 2,
    StateBootLoaderPreparation = 3,
    StateConnectionEstablishing = 4,
    StateDownloadingData = 5,
    StateAbortProcess = 6,
    StateUnnamed7 = 7,
    StatePassedSuccessfully = 8,
    StateUsbRemove = 9,
    StateDebugLog = 10,
    StateBurningFlash = 11,
    StateUploadingData = 12,
    StateWaitingForUpload = 13,
    StateErasingAllFlash = 14,
    StateBurningFlashError = 15,
    StateUnnamed254 = 254,
};

struct StateNameEntry {
    int32_t code;
    const char16_t* name;
};

// Looked up by position, not by code: the name of code n is the entry at position n. Position 15
// holds code 254; code 15 (the burning-flash error) has no entry of its own.
inline constexpr StateNameEntry kStateNameTable[16] = {
    {0, u"Idle"},
    {1, u"Image Initialization"},
    {2, u"BootRom Initialization "},
    {3, u"BootLoader Preparation"},
    {4, u"Connection Establishing"},
    {5, u"Downloading Data"},
    {6, u"Abort Process"},
    {7, u""},
    {8, u"Passed Successfully"},
    {9, u"USB Remove"},
    {10, u"Downloading:Debug Log"},
    {11, u"Burning Flash"},
    {12, u"Uploading Data"},
    {13, u"Waiting for UE Upload data"},
    {14, u"Erasing All Flash"},
    {254, u""},
};

// Length of a text field that is zero-terminated inside the field or fills it completely; never
// reads past the field.
constexpr std::size_t fieldLength(const char16_t* field, std::size_t capacity)
{
    std::size_t n = 0;
    while (n < capacity && field[n] != u'\0')
        ++n;
    return n;
}

// Engines are not bound to well-formed UTF-16: a surrogate without its partner becomes U+FFFD
// where the record is copied off the engine, so no text the program keeps (records, log, JSON)
// carries half a character, nor swallows the one after it.
inline void replaceLoneSurrogates(char16_t* field, std::size_t capacity)
{
    const std::size_t length = fieldLength(field, capacity);
    const auto high = [](char16_t c) { return c >= 0xD800 && c <= 0xDBFF; };
    const auto low = [](char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; };
    for (std::size_t i = 0; i < length; ++i) {
        if (high(field[i]) && i + 1 < length && low(field[i + 1]))
            ++i;
        else if (high(field[i]) || low(field[i]))
            field[i] = u'\uFFFD';
    }
}

inline void replaceLoneSurrogates(DeviceStatusRecord& record)
{
    replaceLoneSurrogates(record.message, kDeviceMessageUnits);
    replaceLoneSurrogates(record.usbAddress, kDeviceAddressUnits);
}
