#pragma once

#include <QSize>
#include <QSizeF>
#include <QString>

// The image preview's view state: fitted to the visible area, or a zoom of the natural size between
// a quarter and six times. Every preview starts fitted at 1.0.
struct ChatImageZoom {
    static constexpr double kMinimum = 0.25;
    static constexpr double kMaximum = 6.0;
    static constexpr double kZoomInFactor = 1.25;
    static constexpr double kZoomOutFactor = 0.8;

    double zoom = 1.0;
    bool fitsWindow = true;

    // Multiplies and clamps; leaves the fitted state.
    void changeZoom(double factor);
    void zoomIn() { changeZoom(kZoomInFactor); }
    void zoomOut() { changeZoom(kZoomOutFactor); }
    // Fits again and keeps the zoom for later.
    void fit() { fitsWindow = true; }
    void actualSize();
    // Fitted becomes 100 %, anything else fitted.
    void toggleOnDoubleClick();

    [[nodiscard]] bool canZoomIn() const { return !fitsWindow && zoom < kMaximum; }
    [[nodiscard]] bool canZoomOut() const { return !fitsWindow && zoom > kMinimum; }
    [[nodiscard]] bool canFit() const { return !fitsWindow; }
    // "Вписано в окно", else the whole percentage ("125%").
    [[nodiscard]] QString statusText() const;
    // The box the image is drawn in: the visible area while fitted (the image keeps its proportions
    // inside it), else the natural size times the zoom, at least one point each way.
    [[nodiscard]] QSizeF box(QSize naturalSize, QSize visibleArea) const;
};
