#ifndef CLIENT_SKINNEDPAINT_H
#define CLIENT_SKINNEDPAINT_H

// The skin as the windows paint it: the picture the SkinName setting names
// (Settings.h). It is decoded once for each SkinName value and kept, so a
// repaint costs no file access and a skin change shows at the next repaint.
// GUI thread only.

class BaseWindow;
class QPaintEvent;
class QPixmap;

// The SkinName picture, found by trying the usual picture suffixes on the
// extension-less path (readPictureFile, PictureFile.h); a null pixmap when
// there is none or it was refused.
QPixmap skinPicture();

// The paintEvent of the concrete windows: the window's frame painting, then
// the skin picture scaled into the body (BaseWindow::bodyRect()). A missing
// picture leaves the plain frame.
void paintSkinned(BaseWindow& window, QPaintEvent* event);

#endif
