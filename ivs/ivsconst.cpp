/*
 * Builds the shared foreground threshold and two 256-entry tables, indexed by an integer
 * difference, used for match quality and the rate map; the tables are filled once, on first use.
 */
#include "ivs/ivsconst.h"

#include <cmath>

const double IVS_FG_THRESHOLD = std::pow(0.975, 13) / 3.0;

namespace {
struct Tables {
    float match[256];
    float rate[256];
    Tables()
    {
        const double pi = 3.14159265358979323846;
        for (int d = 0; d < 256; ++d) {
            match[d] = static_cast<float>(std::sqrt(2.0 / pi) * std::exp(-double(d) * d / 200.0));
            rate[d] = static_cast<float>(std::exp(-double(d) * d / 50.0) / (2.0 * std::sqrt(2.0 * pi)));
        }
    }
};
const Tables& GetTables()
{
    static const Tables t;
    return t;
}
} // namespace

const float* IVSMatchTable() { return GetTables().match; }
const float* IVSRateTable() { return GetTables().rate; }
