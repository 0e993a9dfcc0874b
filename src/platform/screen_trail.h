// What a program wrote on a terminal, as far as leaving the terminal as it found it needs: whether
// it changed the colours, and where the cursor stands against the lowest line written.
#pragma once

#include <string>
#include <string_view>

namespace platform {

class ScreenTrail {
 public:
  // Takes in bytes as they are written, control sequences included.
  void Note(std::string_view bytes);
  // The bytes that end the program's use of the terminal: the colours back to the terminal's
  // own, and the cursor at the start of a line below every line written (the screen keeps what
  // was written). Empty when nothing needs doing.
  std::string Ending() const;

 private:
  bool coloured_ = false;  // colours set and not reset since
  bool placed_ = false;    // the cursor was put at a row: rows count from the top from then on
  int row_ = 1;
  int lowest_ = 0;  // the lowest row that text was written on; 0 for none
  bool line_start_ = true;
  std::string pending_;  // a control sequence that a write cut short
};

}  // namespace platform
