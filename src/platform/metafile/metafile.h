#pragma once
// Windows metafiles (WMF and EMF) as a graphic.
//
// The graphic reads and checks the file itself and turns it into SVG once, when it is
// loaded; drawing hands that SVG to a renderer that the host installs (the stand-in layer
// has no rasteriser of its own). Without a renderer a metafile still loads and tells its
// size, and drawing leaves the canvas as it is.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/graphics.h"

enum class TMetafileKind { mkNone, mkWmf, mkPlaceableWmf, mkEmf };

// What the header of a metafile says, read and checked before any library sees the bytes.
struct TMetafileHeader {
    TMetafileKind Kind = TMetafileKind::mkNone;
    // Size in pixels at 96 dots per inch.
    int Width = 0;
    int Height = 0;
    // Placeable WMF: bounding box in logical units and the units per inch.
    TRect BoundingBox;
    int UnitsPerInch = 0;
    // EMF: picture frame in 0.01 mm, and whether EMF+ records are present.
    TRect Frame;
    bool HasEmfPlus = false;
};

// Reads the header and walks every record; raises EInvalidGraphic for a file that is not a
// metafile or whose records run past its end or never reach the end record.
TMetafileHeader ParseMetafileHeader(const std::uint8_t* data, std::size_t size);

// The largest width or height, in pixels at 96 dpi, that a metafile may claim.
inline constexpr int MaxMetafileExtent = 1 << 16;

// A metafile's picture as SVG, and the part of the document's user space that is the
// picture (a width or height of 0 means the document's own size).
struct SvgPicture {
    std::string Document;
    double ViewX = 0, ViewY = 0, ViewWidth = 0, ViewHeight = 0;
};

// Rasterises a metafile's picture. The Qt host installs one at start-up.
class MetafileRenderer {
public:
    virtual ~MetafileRenderer() = default;
    // Renders the picture stretched to width x height pixels and answers the part of it in
    // area (which lies inside 0,0,width,height) as premultiplied BGRA rows, top-down,
    // 4 * area.Width() bytes each, transparent where the picture draws nothing. Answers an
    // empty vector when it cannot render.
    virtual std::vector<std::uint8_t> Render(const SvgPicture& picture, int width, int height,
                                             const TRect& area) = 0;
};

// Installs the renderer every metafile draws with (nullptr removes it) and answers the one
// that was installed before.
std::shared_ptr<MetafileRenderer> SetMetafileRenderer(std::shared_ptr<MetafileRenderer> renderer);
std::shared_ptr<MetafileRenderer> GetMetafileRenderer();

class TMetafile : public TGraphic {
public:
    PAGOLIN_CLASS_NAME(TMetafile)
    TMetafile();
    ~TMetafile() override;
    void Draw(TCanvas& canvas, const TRect& rect) override;
    bool GetEmpty() override;
    int GetWidth() override;
    int GetHeight() override;
    // Changes the size the picture reports (it is then drawn stretched); raises
    // EInvalidGraphicOperation for a negative or too large value.
    void SetWidth(int value) override;
    void SetHeight(int value) override;
    // Metafiles draw only their own shapes: the background stays.
    bool GetTransparent() override { return true; }
    void LoadFromStream(TStream& stream) override;
    // Writes the file's own bytes, as they were read.
    void SaveToStream(TStream& stream) override;
    void Assign(TObject* source) override;

    TMetafileKind Kind() const;
    // Whether the file carries EMF+ records.
    bool EmfPlus() const;
    // The picture as SVG (an empty document before a load).
    const SvgPicture& Svg() const;

private:
    void SetExtent(int& extent, int value, const char* what);
    struct Data;
    std::shared_ptr<const Data> FData;
    int FWidth = 0;
    int FHeight = 0;
};

// Enters wmf and emf in the picture registry as entries of the platform's own (kept by
// TPicture::ResetRegistry). Start-up calls it once, before the other units register theirs.
void RegisterMetafileFileFormats();
