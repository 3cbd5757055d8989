// The firmware's identity as the interpreter reports it: version numbers and
// text, build date, project address, board and chip names.
#pragma once

#include <cstddef>

#define TAV_FIRMWARE_VERSION_MAJOR 0
#define TAV_FIRMWARE_VERSION_MINOR 1
#define TAV_FIRMWARE_VERSION_MICRO 0
#define TAV_FIRMWARE_VERSION "0.1.0"

#define TAV_PRODUCT_NAME "Velmora"
#define TAV_BOARD_NAME "Lumen nRF52840 Express"
#define TAV_CHIP_NAME "nrf52840"
#define TAV_PROJECT_URL "https://velmora.brackwell.example"

// The build date as year-month-day, made from the compiler's __DATE__
// ("Mmm dd yyyy") so that no build step has to supply it.
struct tav_build_date_t {
    char text[11];
};

consteval tav_build_date_t tav_build_date_from(const char *date) {
    constexpr const char *months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    int month = 0;
    for (int m = 0; m < 12; m++) {
        if (date[0] == months[3 * m] && date[1] == months[3 * m + 1] && date[2] == months[3 * m + 2]) {
            month = m + 1;
        }
    }
    tav_build_date_t d = {};
    for (int i = 0; i < 4; i++) {
        d.text[i] = date[7 + i];
    }
    d.text[4] = '-';
    d.text[5] = (char)('0' + month / 10);
    d.text[6] = (char)('0' + month % 10);
    d.text[7] = '-';
    d.text[8] = date[4] == ' ' ? '0' : date[4];
    d.text[9] = date[5];
    d.text[10] = '\0';
    return d;
}

inline constexpr tav_build_date_t tav_build_date = tav_build_date_from(__DATE__);
