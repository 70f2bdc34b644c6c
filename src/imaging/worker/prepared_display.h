#pragma once
// Display pixels the worker made with a page's lock, kept until the viewer asks for them. At
// most one page's, since the next display the worker makes may go into the same pixel file.

#include <cstdint>
#include <optional>
#include <utility>

#include "client_handles.h"

namespace imageworker {

class PreparedDisplay {
public:
    void Keep(std::uint32_t imageId, std::uint64_t generation, std::uint32_t background, DisplayReply reply)
    {
        FKept = Kept{imageId, generation, background, std::move(reply)};
    }
    void Forget() { FKept.reset(); }
    bool Of(std::uint32_t imageId) const { return FKept && FKept->ImageId == imageId; }
    // The pixels when they are the image's on that background; whatever is kept goes.
    std::optional<DisplayReply> Take(std::uint32_t imageId, std::uint64_t generation, std::uint32_t background)
    {
        std::optional<Kept> kept = std::exchange(FKept, std::nullopt);
        if (!kept || kept->ImageId != imageId || kept->Generation != generation || kept->Background != background)
            return std::nullopt;
        return std::move(kept->Reply);
    }

private:
    struct Kept {
        std::uint32_t ImageId = 0;
        std::uint64_t Generation = 0;
        std::uint32_t Background = 0;
        DisplayReply Reply;
    };
    std::optional<Kept> FKept;
};

}  // namespace imageworker
