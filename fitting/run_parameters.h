#pragma once
// The run parameters of Molbrint, asked for at the console, and the uniform
// draws of the run's random generator.

#include <cstdint>
#include <random>

#include "common/console.h"

/// Set once by the dialogue, only read afterwards.
struct RunParameters {
  int16_t NumRandomInitial = 1;   ///< replicates, 1..1000
  int16_t NumDecimalPlaces = 1;   ///< precision asked for, 1..3
  int16_t MaxUnitDivisions = 10;  ///< 10 ^ NumDecimalPlaces: finest grid steps per index unit
};

/// Asks for the number of replicates and the decimal places, repeating each
/// question until its answer is accepted. An answer that is not a whole
/// number is run-time error 106; the end of the input ends the program.
RunParameters AskRunParameters(Console& console);

/// 10, 100 or 1000 for 1, 2 or 3 decimal places.
int16_t MaxUnitDivisionsFor(int16_t NumDecimalPlaces);

/// A uniform real in [0, 1): the generator's next 32-bit output divided by
/// 2^32, exactly.
double UniformDraw(std::mt19937& generator);
