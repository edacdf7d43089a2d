// Writes the built-in logo as a PNG for a person to look at: the strip at full opacity, then
// blended at the compositor's 128/255 over black, white, mid grey and a colour ramp, each
// enlarged 3 times. Usage: logo_preview out.png
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "compositor/render_device.h"

namespace {

std::uint32_t Crc32(const std::uint8_t* data, std::size_t n, std::uint32_t crc = 0)
{
    crc = ~crc;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void Put32(std::vector<std::uint8_t>& v, std::uint32_t x)
{
    for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<std::uint8_t>(x >> s));
}

void Chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data)
{
    Put32(out, static_cast<std::uint32_t>(data.size()));
    std::vector<std::uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    Put32(out, Crc32(body.data(), body.size()));
}

// RGB rows top first, stored with uncompressed deflate blocks.
std::vector<std::uint8_t> EncodePng(int w, int h, const std::vector<std::uint8_t>& rgb)
{
    std::vector<std::uint8_t> raw;
    for (int y = 0; y < h; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), rgb.begin() + y * w * 3, rgb.begin() + (y + 1) * w * 3);
    }
    std::vector<std::uint8_t> z{0x78, 0x01};
    for (std::size_t pos = 0; pos < raw.size() || pos == 0;) {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - pos);
        z.push_back(pos + n == raw.size() ? 1 : 0);
        z.push_back(n & 0xFF), z.push_back(n >> 8), z.push_back(~n & 0xFF), z.push_back((~n >> 8) & 0xFF);
        z.insert(z.end(), raw.begin() + pos, raw.begin() + pos + n);
        pos += n;
        if (n == 0) break;
    }
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t c : raw) a = (a + c) % 65521, b = (b + a) % 65521;
    Put32(z, (b << 16) | a);

    std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> ihdr;
    Put32(ihdr, w), Put32(ihdr, h);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    Chunk(out, "IHDR", ihdr);
    Chunk(out, "IDAT", z);
    Chunk(out, "IEND", {});
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s out.png\n", argv[0]);
        return 2;
    }
    constexpr int kScale = 3, kGap = 8, kPanels = 5;
    const int w = kLogoWidth * kScale + 2 * kGap;
    const int h = kPanels * (kLogoHeight * kScale + kGap) + kGap;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3, 96);
    const BYTE* logo = LogoImage();

    for (int panel = 0; panel < kPanels; ++panel) {
        for (int y = 0; y < kLogoHeight * kScale; ++y) {
            for (int x = 0; x < kLogoWidth * kScale; ++x) {
                const int ly = y / kScale, lx = x / kScale;
                const BYTE* px = logo + ((kLogoHeight - 1 - ly) * kLogoWidth + lx) * 4;  // bottom row first
                const std::array<int, 3> src{px[2], px[1], px[0]};
                std::array<int, 3> under{};
                switch (panel) {
                    case 1:
                        under = {0, 0, 0};
                        break;
                    case 2:
                        under = {255, 255, 255};
                        break;
                    case 3:
                        under = {128, 128, 128};
                        break;
                    case 4:
                        under = {x * 255 / (kLogoWidth * kScale), 200, 255 - x * 255 / (kLogoWidth * kScale)};
                        break;
                    default:
                        break;
                }
                std::uint8_t* out =
                    &rgb[((static_cast<std::size_t>(kGap) + panel * (kLogoHeight * kScale + kGap) + y) * w +
                          kGap + x) *
                         3];
                for (int c = 0; c < 3; ++c)
                    out[c] = static_cast<std::uint8_t>(panel == 0 ? src[c]
                                                                  : (src[c] * 128 + under[c] * 127) / 255);
            }
        }
    }
    const std::vector<std::uint8_t> png = EncodePng(w, h, rgb);
    std::ofstream(argv[1], std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
    return 0;
}
