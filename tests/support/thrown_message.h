#pragma once
// The message of the VL_Error that `f` throws, or "(nothing thrown)", so that
// a test compares a failure's exact text in one expectation.

#include <string>

#include "base/error.h"

template <class F>
std::string ThrownMessage(F&& f)
{
  try {
    f();
  } catch (const VL_Error& error) {
    return error.what();
  }
  return "(nothing thrown)";
}
