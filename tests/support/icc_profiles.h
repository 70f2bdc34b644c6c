#pragma once
// Colour profiles made with Little CMS's own functions, as bytes of an ICC file, so that the
// tests carry no profile files.

#include <lcms2.h>

#include <cstdint>
#include <vector>

namespace testprofiles {

using Bytes = std::vector<std::uint8_t>;

// The profile's bytes; the profile is closed. Empty when it could not be saved.
inline Bytes Saved(cmsHPROFILE profile)
{
    cmsUInt32Number size = 0;
    Bytes bytes;
    if (profile && cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
        bytes.resize(size);
        cmsSaveProfileToMem(profile, bytes.data(), &size);
    }
    if (profile) cmsCloseProfile(profile);
    return bytes;
}

// Three primaries, a white point and one gamma for all channels.
inline Bytes Rgb(const cmsCIExyY& white, const cmsCIExyYTRIPLE& primaries, double gamma)
{
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    Bytes bytes = Saved(cmsCreateRGBProfile(&white, &primaries, curves));
    cmsFreeToneCurve(curve);
    return bytes;
}

// ProPhoto RGB's primaries and D50 white, at the given gamma.
inline Bytes ProPhotoWithGamma(double gamma)
{
    return Rgb({0.3457, 0.3585, 1}, {{0.7347, 0.2653, 1}, {0.1596, 0.8404, 1}, {0.0366, 0.0001, 1}}, gamma);
}

inline Bytes ProPhoto() { return ProPhotoWithGamma(1.8); }

// Adobe RGB (1998)'s primaries, white and gamma.
inline Bytes AdobeCompatible()
{
    return Rgb({0.3127, 0.3290, 1}, {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}}, 563.0 / 256);
}

// A grey profile of gamma 1.6 under D50.
inline Bytes Grey()
{
    const cmsCIExyY d50{0.3457, 0.3585, 1};
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.6);
    Bytes bytes = Saved(cmsCreateGrayProfile(&d50, curve));
    cmsFreeToneCurve(curve);
    return bytes;
}

// Maps inks to Lab as plain ink on paper would: each ink takes its share of one primary, black
// of all three.
inline cmsInt32Number PlainInk(const cmsUInt16Number in[], cmsUInt16Number out[], void* toLab)
{
    const double c = in[0] / 65535.0, m = in[1] / 65535.0, y = in[2] / 65535.0, k = in[3] / 65535.0;
    const cmsUInt16Number rgb[3] = {static_cast<cmsUInt16Number>((1 - c) * (1 - k) * 65535 + 0.5),
                                    static_cast<cmsUInt16Number>((1 - m) * (1 - k) * 65535 + 0.5),
                                    static_cast<cmsUInt16Number>((1 - y) * (1 - k) * 65535 + 0.5)};
    cmsDoTransform(static_cast<cmsHTRANSFORM>(toLab), rgb, out, 1);
    return 1;
}

// A CMYK output profile whose table maps inks through PlainInk to Lab; the caller closes it.
inline cmsHPROFILE NewCmyk()
{
    cmsHPROFILE srgb = cmsCreate_sRGBProfile(), lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM toLab = cmsCreateTransform(srgb, TYPE_RGB_16, lab, TYPE_Lab_16, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsToneCurve* identity = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[4] = {identity, identity, identity, identity};
    cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 4, 3);
    cmsStage* table = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
    cmsStageSampleCLut16bit(table, PlainInk, toLab, 0);
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, curves));
    cmsPipelineInsertStage(pipeline, cmsAT_END, table);
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, curves));
    cmsWriteTag(profile, cmsSigAToB0Tag, pipeline);
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsPipelineFree(pipeline);
    cmsFreeToneCurve(identity);
    cmsDeleteTransform(toLab);
    cmsCloseProfile(srgb);
    cmsCloseProfile(lab);
    return profile;
}

inline Bytes Cmyk() { return Saved(NewCmyk()); }

// A profile cut short in its tag table: no program can read it.
inline Bytes Damaged()
{
    Bytes bytes = ProPhoto();
    bytes.resize(150);
    return bytes;
}

}  // namespace testprofiles
