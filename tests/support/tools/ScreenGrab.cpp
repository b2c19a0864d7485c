// valdoran_screen_grab FILE.png: saves what the X server's screen shows
// (the root window, as the server composed it) as a PNG. Run with
// QT_QPA_PLATFORM=xcb and DISPLAY naming the server.

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <iostream>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: valdoran_screen_grab FILE.png\n";
    return 2;
  }
  QGuiApplication application(argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  QPixmap const shot = screen ? screen->grabWindow(0) : QPixmap();
  if (shot.isNull()) {
    std::cerr << "valdoran_screen_grab: the screen could not be read\n";
    return 1;
  }
  if (!shot.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::cerr << "valdoran_screen_grab: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
