/*
 * Declares a graphic that loads Windows metafiles (WMF and EMF), reports their size and draws
 * them, keeping everything it loaded behind a private Data record.
 */
#pragma once
// Windows metafiles (WMF and EMF) as a graphic.

#include "graphics.h"

class TMetafile : public TGraphic {
public:
    PAGOLIN_CLASS_NAME(TMetafile)
    TMetafile();
    ~TMetafile() override;
    void Draw(TCanvas& canvas, const TRect& rect) override;
    bool GetEmpty() override;
    int GetWidth() override;
    int GetHeight() override;
    void SetWidth(int value) override;
    void SetHeight(int value) override;
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;

private:
    struct Data;
    std::unique_ptr<Data> FData;
};
