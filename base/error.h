#pragma once
// The program's one failure type. Every failure is thrown as a VL_Error whose
// what() is the message text shown to the user (after "Error: " in batch mode,
// in an error box in the window). Nothing else is thrown across layers, except
// VL_Exit, which ends the run from option parsing with an exit status.

#include <stdexcept>
#include <string>

class VL_Error : public std::runtime_error {
public:
  explicit VL_Error(const std::string& message) : std::runtime_error(message) {}
  explicit VL_Error(const char* message) : std::runtime_error(message) {}
};

struct VL_Exit {
  int status;
};
