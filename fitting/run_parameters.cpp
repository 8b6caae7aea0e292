#include "fitting/run_parameters.h"

#include <string>

#include "common/fields.h"

namespace {

// Upper bound of the number of replicates, shown in the prompt.
constexpr int16_t kMaxReplicates = 1000;

}  // namespace

RunParameters AskRunParameters(Console& console) {
  RunParameters parameters;
  const std::string bound = FormatInteger(kMaxReplicates, 4);

  console.WriteLine();
  for (;;) {
    console.Write("Number of replicates with random initial orders (1 to " + bound + "): ");
    const int32_t answer = console.ReadWholeNumber();
    if (answer >= 1 && answer <= kMaxReplicates) {
      parameters.NumRandomInitial = static_cast<int16_t>(answer);
      break;
    }
    console.WriteLine("Enter a number from 1 to " + bound);
  }

  console.WriteLine();
  console.WriteLine();
  for (;;) {
    console.WriteLine("Do you want the asymmetry index precise to 1, 2, or 3 decimal places?");
    console.WriteLine("(The program is VERY slow with 3 decimal places.)");
    console.Write("Enter 1, 2, or 3: ");
    const int32_t answer = console.ReadWholeNumber();
    if (answer >= 1 && answer <= 3) {
      parameters.NumDecimalPlaces = static_cast<int16_t>(answer);
      break;
    }
    console.WriteLine("Enter 1, 2, or 3.");
  }
  parameters.MaxUnitDivisions = MaxUnitDivisionsFor(parameters.NumDecimalPlaces);
  console.WriteLine();
  return parameters;
}

int16_t MaxUnitDivisionsFor(int16_t NumDecimalPlaces) {
  int16_t divisions = 1;
  for (int16_t place = 0; place < NumDecimalPlaces; ++place) divisions = static_cast<int16_t>(divisions * 10);
  return divisions;
}

double UniformDraw(std::mt19937& generator) {
  // mt19937's outputs are 32-bit even where its result type is wider, and
  // every one of them converts to a double exactly.
  return static_cast<double>(static_cast<uint32_t>(generator())) / 4294967296.0;
}
