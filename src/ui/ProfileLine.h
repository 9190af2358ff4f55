#pragma once
// A line at the foot of the main window that tells which profile is on screen: its folder,
// shortened in the middle when the window is narrow, in full in the tooltip.

#include <QLabel>

#include <string>
#include <vector>

class TProfileLine : public QLabel {
    Q_OBJECT
public:
    // Shows the profile that the cache calls read.
    explicit TProfileLine(QWidget* parent = nullptr);

    QString FullText() const { return FFullText; }

    // Names the browsers whose stores were read beside the folder ("Edge (Default), Firefox
    // (a1.default)"); none leaves the line as it is.
    void SetBrowsers(const std::vector<std::string>& browsers);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Elide();

    QString FFullText;
};
