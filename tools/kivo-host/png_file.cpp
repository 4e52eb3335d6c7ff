/*
 * Encodes a picture as a single-frame PNG, going from factory to stream to encoder to frame, each
 * made from or bound to the one before.
 */
#include "tools/kivo-host/png_file.h"

#include <windows.h>
#include <wincodec.h>

#include <cstdint>

namespace png {

bool Save(const states::Pixels& picture, const std::wstring& path) {
    const UINT w = static_cast<UINT>(picture.area.right - picture.area.left);
    const UINT h = static_cast<UINT>(picture.area.bottom - picture.area.top);
    if (picture.data.empty()) return false;
    bool ok = false;
    IWICImagingFactory* factory = nullptr;
    IWICStream* stream = nullptr;
    IWICBitmapEncoder* encoder = nullptr;
    IWICBitmapFrameEncode* frame = nullptr;
    // The chain stops at the first failure. Interfaces not yet created stay null, which is how the
    // releases below know what to skip.
    if (SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory))) &&
        SUCCEEDED(factory->CreateStream(&stream)) &&
        SUCCEEDED(stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE)) &&
        SUCCEEDED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder)) &&
        SUCCEEDED(encoder->Initialize(stream, WICBitmapEncoderNoCache)) &&
        SUCCEEDED(encoder->CreateNewFrame(&frame, nullptr)) && SUCCEEDED(frame->Initialize(nullptr)) &&
        SUCCEEDED(frame->SetSize(w, h))) {
        WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGR;
        auto* bytes = reinterpret_cast<BYTE*>(const_cast<std::uint32_t*>(picture.data.data()));
        // Rows are packed at four bytes a pixel: 100 by 50 gives a stride of 400 and 20000 bytes.
        // The frame has to be committed before the encoder, which then completes the file.
        ok = SUCCEEDED(frame->SetPixelFormat(&format)) && SUCCEEDED(frame->WritePixels(h, w * 4, w * h * 4, bytes)) &&
             SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
    }
    if (frame) frame->Release();
    if (encoder) encoder->Release();
    if (stream) stream->Release();
    if (factory) factory->Release();
    return ok;
}

}  // namespace png
