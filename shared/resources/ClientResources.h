#pragma once

// The client's compiled-in resource bundle:
//   ":/Skin/<n>.png", ":/Skin/<n>.qss" for the skins 0 to 14, ":/Skin/common.qss";
//   ":/Image/<name>.png", the pictures of the widgets and style sheets;
//   ":/Icon/quillmoor_<size>.png", the application icon (16 to 256 pixels).
//
// The bundle lives in a static library, whose resources Qt does not register
// by itself: call initClientResources() once, after the application object is
// created and before any ":/" path is used. Further calls do nothing.

class QIcon;

void initClientResources();

// The application icon in every size the bundle holds (window, tray and
// launcher icon). Needs initClientResources() first.
QIcon applicationIcon();
