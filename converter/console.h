// The console, as the converter uses it: whole lines out, one line in, and
// the 16-colour palette's text colour. Each platform has its own .cc file.
#ifndef VELMORA_TANDRELL_BIN_CONVERTER_CONSOLE_H_
#define VELMORA_TANDRELL_BIN_CONVERTER_CONSOLE_H_

#include <string_view>

namespace Velmora_Tandrell_Bin_Converter {

// Palette numbers: bit 0 blue, bit 1 green, bit 2 red, bit 3 bright.
inline constexpr int kColourGreen = 10;
inline constexpr int kColourRed = 12;
inline constexpr int kColourYellow = 14;
// Set after each coloured line to end it. The Windows console shows white;
// a POSIX terminal goes back to its own default text colour instead, which
// may be dark on a light background.
inline constexpr int kColourWhite = 15;

// Writes `utf8` and the platform's line end to standard output and flushes.
// Thread-safe: lines of two threads never mix.
void WriteLine(std::string_view utf8);

// Sets the text colour (0..15) for later lines; only the text colour, the
// background and other attributes stay. Does nothing when standard output
// is not a terminal, so redirected output holds no colour codes.
void SetColour(int colour);

// Reads and discards one line of standard input. Returns at once at the end
// of input or when there is no input.
void ReadLine();

}  // namespace Velmora_Tandrell_Bin_Converter

#endif  // VELMORA_TANDRELL_BIN_CONVERTER_CONSOLE_H_
