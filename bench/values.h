/* The property values the benchmarks register: typical ones and the worst case. */
#ifndef PELLORVANE_BENCH_VALUES_H
#define PELLORVANE_BENCH_VALUES_H

#include <string>
#include <vector>

namespace values {

enum class Kind { Typical, Worst };

/* One to four short names each, as decoders and encoders declare them. */
std::vector<std::u16string> TypicalDecoderFormats();
std::vector<std::u16string> TypicalDecoderFormatsEx();
std::vector<std::u16string> TypicalEncoderFormats();

/* Set `set` of 256 one-letter names, distinct from every other set, joined by
 * commas: 511 code units, the most a value buffer or format list holds. */
std::u16string OneLetterNames(unsigned set, unsigned first = 0, unsigned count = 256);

/* Eight such sets, one per value; "Media Format Ex" uses the sets in another order. */
std::vector<std::u16string> WorstFormats();
std::vector<std::u16string> WorstFormatsEx();

} // namespace values

#endif
