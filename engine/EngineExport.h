/*
 * Marks a function for export under its unmangled C name.
 */
#pragma once

#define ENGINE_EXPORT extern "C" __attribute__((visibility("default")))
