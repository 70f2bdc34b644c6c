#pragma once
// Plain reference ditherers for the tests: each one written out directly, with plain buffers
// and no shared machinery, so that the ditherers under test can be compared with them pixel
// by pixel. Only the colour lookup is borrowed, through a function.

#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace refdither {

using Rgb = std::array<int, 3>;
// Answers the palette index for a colour and gives back the chosen colour.
using Lookup = std::function<int(const Rgb& colour, Rgb& chosen)>;

inline int Clamp255(int v) { return std::clamp(v, 0, 255); }

// Nearest colour, no diffusion. The column walks in the scan direction; a new row starts at
// its first pixel in the new direction.
class Nearest {
public:
    Nearest(int width, Lookup lookup) : width(width), lookup(std::move(lookup)) {}
    virtual ~Nearest() = default;

    virtual int Map(const Rgb& colour, Rgb& chosen)
    {
        const int index = lookup(colour, chosen);
        column += direction;
        return index;
    }
    void Skip() { column += direction; }
    virtual void EndRow()
    {
        direction = -direction;
        column = direction == 1 ? 0 : width - 1;
    }

    int width;
    Lookup lookup;
    int direction = 1;
    int column = 0;
    // How often a channel's error came out 0; lets a test see that the case was reached.
    long zeroErrors = 0;
};

// Floyd-Steinberg with a running error, a below error and a below-previous error per
// channel, and one row of carried errors (width + 2 entries) per channel.
class FloydSteinberg : public Nearest {
public:
    FloydSteinberg(int width, Lookup lookup) : Nearest(width, std::move(lookup))
    {
        for (auto& row : errors) row.assign(static_cast<std::size_t>(width) + 2, 0);
    }

    int Map(const Rgb& colour, Rgb& chosen) override
    {
        Rgb v{};
        for (int c = 0; c < 3; ++c) {
            v[c] = Clamp255(colour[c] + (errors[c][pointer] + running[c] + 8) / 16);
            running[c] = v[c];
        }
        const int index = Nearest::Map(v, chosen);
        for (int c = 0; c < 3; ++c) {
            const int d = v[c] - chosen[c];
            running[c] = d;
            if (d != 0) {
                errors[c][pointer] = belowPrevious[c] + 3 * d;
                belowPrevious[c] = below[c] + 5 * d;
                below[c] = d;
                running[c] = 7 * d;
            } else {
                running[c] = 0;
                ++zeroErrors;
            }
        }
        pointer += direction;
        return index;
    }

    void EndRow() override
    {
        for (int c = 0; c < 3; ++c) {
            errors[c][pointer] = belowPrevious[c];
            running[c] = below[c] = belowPrevious[c] = 0;
        }
        Nearest::EndRow();
        pointer = direction == 1 ? 0 : width + 1;
    }

private:
    std::array<std::vector<int>, 3> errors;
    int pointer = 0;
    Rgb running{}, below{}, belowPrevious{};
};

// One weight of a forward kernel: offset pixels in scan direction from the current pixel.
struct Tap {
    int offset, weight;
};

struct Kernel {
    int divisor;
    // taps[k]: the weights for the row k rows below the current one (0: the current row).
    std::vector<std::vector<Tap>> taps;
};

inline Kernel Stucki()
{
    return {42,
            {{{1, 8}, {2, 4}},
             {{-2, 2}, {-1, 4}, {0, 8}, {1, 4}, {2, 2}},
             {{-2, 1}, {-1, 2}, {0, 4}, {1, 2}, {2, 1}}}};
}
inline Kernel Sierra()
{
    return {32, {{{1, 5}, {2, 3}}, {{-2, 2}, {-1, 4}, {0, 5}, {1, 4}, {2, 2}}, {{-1, 2}, {0, 3}, {1, 2}}}};
}
inline Kernel JaJuNi()
{
    return {48,
            {{{1, 7}, {2, 5}},
             {{-2, 3}, {-1, 5}, {0, 7}, {1, 5}, {2, 3}},
             {{-2, 1}, {-1, 3}, {0, 5}, {1, 3}, {2, 1}}}};
}
inline Kernel SteveArche()
{
    return {200,
            {{{2, 32}},
             {{-3, 12}, {-1, 26}, {1, 30}, {3, 16}},
             {{-2, 12}, {0, 26}, {2, 12}},
             {{-3, 5}, {-1, 12}, {1, 12}, {3, 5}}}};
}
inline Kernel Burkes() { return {32, {{{1, 8}, {2, 4}}, {{-2, 2}, {-1, 4}, {0, 8}, {1, 4}, {2, 2}}}}; }

// A kernel that adds each pixel's error forward into rows of width + 2 × guard entries
// (guard 3 for four rows, else 2); the front row is the current one.
class Forward : public Nearest {
public:
    Forward(int width, Lookup lookup, Kernel kernel)
        : Nearest(width, std::move(lookup)), kernel(std::move(kernel)),
          guard(this->kernel.taps.size() == 4 ? 3 : 2), pointer(guard)
    {
        for (std::size_t k = 0; k < this->kernel.taps.size(); ++k) rows.push_back(ZeroRow());
    }

    int Map(const Rgb& colour, Rgb& chosen) override
    {
        Rgb v{};
        for (int c = 0; c < 3; ++c)
            v[c] = Clamp255(colour[c] + (rows[0][c][pointer] + kernel.divisor / 2) / kernel.divisor);
        const int index = Nearest::Map(v, chosen);
        for (int c = 0; c < 3; ++c) {
            const int d = v[c] - chosen[c];
            if (d == 0) {
                ++zeroErrors;
                continue;
            }
            for (std::size_t k = 0; k < kernel.taps.size(); ++k)
                for (const Tap& t : kernel.taps[k]) rows[k][c][pointer + t.offset * direction] += t.weight * d;
        }
        pointer += direction;
        return index;
    }

    void EndRow() override
    {
        rows.pop_front();
        rows.push_back(ZeroRow());
        Nearest::EndRow();
        pointer = direction == 1 ? guard : width + guard - 1;
    }

private:
    std::array<std::vector<int>, 3> ZeroRow() const
    {
        std::array<std::vector<int>, 3> row;
        for (auto& channel : row) channel.assign(static_cast<std::size_t>(width + 2 * guard), 0);
        return row;
    }

    Kernel kernel;
    int guard;
    int pointer;
    std::deque<std::array<std::vector<int>, 3>> rows;
};

// The reference for a dither kind: 0 nearest, 1 Floyd-Steinberg, 2 Stucki, 3 Sierra,
// 4 JaJuNi, 5 Steve Arche, 6 Burkes.
inline std::unique_ptr<Nearest> Make(int kind, int width, Lookup lookup)
{
    switch (kind) {
    case 1: return std::make_unique<FloydSteinberg>(width, std::move(lookup));
    case 2: return std::make_unique<Forward>(width, std::move(lookup), Stucki());
    case 3: return std::make_unique<Forward>(width, std::move(lookup), Sierra());
    case 4: return std::make_unique<Forward>(width, std::move(lookup), JaJuNi());
    case 5: return std::make_unique<Forward>(width, std::move(lookup), SteveArche());
    case 6: return std::make_unique<Forward>(width, std::move(lookup), Burkes());
    default: return std::make_unique<Nearest>(width, std::move(lookup));
    }
}

}  // namespace refdither
