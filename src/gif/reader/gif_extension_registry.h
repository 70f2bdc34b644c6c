#pragma once
// The two registries of extension classes: by extension label, and (for application
// extensions) by the 11-byte application identifier. Each exists once per process, is made on
// first use with the built-in entries and is searched from the newest entry to the oldest, so a
// later entry for the same key wins.

#include <array>
#include <cstdint>
#include <vector>

#include "gif/reader/gif_document.h"

class TExtensionList {
public:
    struct Entry {
        TGIFExtensionClass ExtensionClass;
        std::uint8_t Label;
    };
    void Add(TGIFExtensionClass extensionClass, std::uint8_t label);
    // No entry: none.
    TGIFExtensionClass Find(std::uint8_t label) const;
    const std::vector<Entry>& Entries() const { return FEntries; }

private:
    std::vector<Entry> FEntries;
};

class TAppExtensionList {
public:
    using Identifier = std::array<std::uint8_t, 11>;
    struct Entry {
        TGIFExtensionClass ExtensionClass;
        Identifier AppIdentifier;
    };
    void Add(TGIFExtensionClass extensionClass, const char (&identifier)[12]);
    void Add(TGIFExtensionClass extensionClass, const Identifier& identifier);
    // Byte for byte over all 11 bytes. No entry: none.
    TGIFExtensionClass Find(const Identifier& identifier) const;
    const std::vector<Entry>& Entries() const { return FEntries; }

private:
    std::vector<Entry> FEntries;
};

// The registries, made on first use. Registration and lookup happen on the main thread.
TExtensionList& ExtensionRegistry();
TAppExtensionList& AppExtensionRegistry();
// Frees both registries with their entries (unit shut-down); a later use makes them again.
void FreeExtensionRegistries();
