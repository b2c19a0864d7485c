/*
 * A Qt main window with a B-mode view in the centre and a fixed dock of two tabbed controller
 * displays. `createControllers` makes one controller per pipeline algorithm and installs the frame
 * listener. Frames arrive on a chain thread in `onFrameArrived`, which folds them through an
 * atomic flag into one queued `showLatestFrame` call on the GUI thread. That call drains the
 * queue, shows only the newest frame, reports it and closes the window at the frame limit.
 * `closeEvent` and the destructor halt the pipeline before the controllers are destroyed.
 */
#include "DemoWindow.h"

#include "BModeView.h"
#include "DemoChain.h"
#include "DemoPipeline.h"

#include "host/algorithm/Algorithm.h"
#include "host/algorithm/FactoryRegistry.h"
#include "host/core/Properties.h"
#include "host/gui/ControllerDisplay.h"
#include "host/gui/DefaultControllerDecorator.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDockWidget>
#include <QScrollArea>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>

#include <chrono>
#include <optional>

namespace Valdoran {
namespace {

/// A controller display that scrolls when its panels are taller than the tab.
QScrollArea* scrolling(ControllerDisplay* display, char const* name) {
  auto* area = new QScrollArea;
  area->setObjectName(name);
  // The display is fitted to the area's width, so with the horizontal bar off only vertical
  // scrolling remains.
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setWidget(display);
  return area;
}

/// "x,y wxh" of `rect` placed at `origin` on the screen.
std::string placement(QPoint origin, QSize size) {
  // For example, origin (10,20) with size 300x200 gives "10,20 300x200".
  return std::to_string(origin.x()) + "," + std::to_string(origin.y()) + " " + std::to_string(size.width()) + "x" +
         std::to_string(size.height());
}

}  // namespace

DemoWindow::DemoWindow(DemoPipeline& pipeline, Options options, std::ostream& out)
    : m_pipeline(pipeline), m_options(options), m_out(out), m_view(new BModeView) {
  setObjectName("valdoranWindow");
  setWindowTitle("Valdoran");
  setCentralWidget(m_view);

  m_streamControllers = new ControllerDisplay;
  m_streamControllers->setObjectName("streamControllers");
  m_processingControllers = new ControllerDisplay;
  m_processingControllers->setObjectName("processingControllers");
  auto* tabs = new QTabWidget;
  tabs->setObjectName("controllerTabs");
  tabs->addTab(scrolling(m_streamControllers, "streamScrollArea"), "Stream");
  tabs->addTab(scrolling(m_processingControllers, "processingScrollArea"), "Processing");
  auto* dock = new QDockWidget("Controllers", this);
  dock->setObjectName("controllersDock");
  // With no features the dock cannot be closed, moved or floated.
  dock->setFeatures(QDockWidget::NoDockWidgetFeatures);
  dock->setWidget(tabs);
  dock->setMinimumWidth(400);
  addDockWidget(Qt::LeftDockWidgetArea, dock);

  statusBar()->setObjectName("statusBar");
  statusBar()->showMessage("Waiting for the first B-mode frame...");
  resize(1180, 860);
}

DemoWindow::~DemoWindow() {
  // The chain stops before the controllers go: none of its threads reaches them.
  m_pipeline.halt();
  // The display hands its panels back; they go here, before the algorithms they drive.
  while (!m_controllers.empty()) m_controllers.pop_back();
}

bool DemoWindow::addController(ControllerDisplay& display, Algorithm* algorithm, std::ostream& err) {
  std::unique_ptr<AlgorithmController> controller =
      algorithm ? FactoryRegistry::get().createAlgorithmController(algorithm) : nullptr;
  // A null algorithm, such as a source not yet created, gets no controller and is reported the
  // same way.
  if (!controller) {
    err << "valdoran gui: no controller for "
        << (algorithm ? "\"" + algorithm->factoryInfo().name + "\"" : std::string("a missing algorithm")) << "\n";
    return false;
  }
  // Shown first: a panel shows the panels of its own in the display that shows it.
  display.addController(controller.get());
  AlgorithmController* const shown = controller.get();
  // Kept before `init`, so a controller whose init throws still has an owner while the display
  // shows it.
  m_controllers.push_back(std::move(controller));
  try {
    shown->init();
  } catch (std::exception const& e) {
    // `algorithm` is non-null here: a controller exists only for a non-null algorithm.
    err << "valdoran gui: the controller of \"" << algorithm->factoryInfo().name << "\" did not start: " << e.what()
        << "\n";
    return false;
  }
  return true;
}

bool DemoWindow::createControllers(std::ostream& err) {
  // The stream's controller goes first, then one per stage in chain order. The first failure
  // returns false, and the controllers made so far stay.
  if (!addController(*m_streamControllers, m_pipeline.sourceAlgorithm(), err)) return false;
  for (Algorithm* stage : m_pipeline.stages()) {
    if (!addController(*m_processingControllers, stage, err)) return false;
    // The executors look alike: each frame names the algorithm it runs.
    Properties configuration;
    stage->configuration(&configuration);
    std::string algorithmName;
    auto* frame = dynamic_cast<DefaultControllerDecorator*>(m_controllers.back()->getDecorator());
    if (frame && configuration.param("algorithmName", algorithmName))
      frame->setTitleOverride(stage->factoryInfo().name + ": " + algorithmName);
  }
  // Installed last, so frames reach the window only once every controller exists.
  m_pipeline.setFrameListener([this] { onFrameArrived(); });
  return true;
}

void DemoWindow::onFrameArrived() {
  // Frames arriving faster than the window shows them collapse into one call.
  if (m_framePending.exchange(true)) return;
  QMetaObject::invokeMethod(this, [this] { showLatestFrame(); }, Qt::QueuedConnection);
}

void DemoWindow::showLatestFrame() {
  // Cleared before draining, so a frame arriving during the drain queues a new call instead of
  // being missed.
  m_framePending = false;
  std::optional<DemoPipeline::Frame> latest;
  while (auto frame = m_pipeline.nextFrame(std::chrono::milliseconds(0))) latest = std::move(frame);
  // After closing, frames are still drained but never shown.
  if (!latest || m_closing) return;
  QImage image = DemoChain::grayImage(*latest->image);
  // A frame that cannot be converted is skipped without counting.
  if (image.isNull()) return;
  ImageDescriptor const d = latest->image->descriptor();
  m_view->setImage(std::move(image));
  ++m_framesShown;
  QString const status = QString("Frame %1: %2 x %3 pixels of %4 mm, device time %5 ms")
                             .arg(m_framesShown)
                             .arg(d.width())
                             .arg(d.height())
                             .arg(d.spacing().x(), 0, 'g', 4)
                             .arg(latest->deviceTime);
  statusBar()->showMessage(status);
  // Painted before it is announced: whoever reads the line sees the frame.
  m_view->repaint();
  m_out << "Frame " << m_framesShown << " shown: " << d.width() << " x " << d.height() << " pixels of "
        << d.spacing().x() << " mm" << std::endl;
  if (m_options.listWidgets && m_framesShown == 1) listWidgets();
  if (m_options.frameLimit > 0 && m_framesShown >= m_options.frameLimit) {
    m_closing = true;
    // `m_closing` is set at once so later calls show nothing, while `close` is deferred to the
    // event loop instead of running inside this call.
    QTimer::singleShot(0, this, &QWidget::close);
  }
}

void DemoWindow::listWidgets() {
  // Panels added a moment ago have their places once pending layouts ran.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  auto const describe = [](QWidget const* widget) {
    return placement(widget->mapToGlobal(QPoint(0, 0)), widget->size()) + (widget->isVisible() ? " shown" : " hidden");
  };
  m_out << "window " << placement(mapToGlobal(QPoint(0, 0)), size()) << "\n";
  for (QWidget const* widget : findChildren<QWidget*>()) {
    QString const name = widget->objectName();
    // Only widgets that were given a name appear; Qt's internal "qt_" ones are skipped.
    if (name.isEmpty() || name.startsWith("qt_")) continue;
    m_out << "widget " << name.toStdString() << " " << widget->metaObject()->className() << " " << describe(widget)
          << "\n";
  }
  for (ControllerDisplay const* display : {m_streamControllers, m_processingControllers})
    for (Controller const* controller : display->controllers()) {
      auto const* frame = dynamic_cast<DefaultControllerDecorator const*>(controller->getDecorator());
      // The decorator's title is preferred, so executors show the override set in
      // `createControllers`.
      m_out << "controller \"" << (frame ? frame->title() : controller->title()) << "\" in "
            << display->objectName().toStdString() << " " << describe(controller) << "\n";
    }
  // The image rectangle is in view coordinates; its top-left corner is mapped to the screen.
  QRect const image = m_view->imageRect();
  m_out << "image " << placement(m_view->mapToGlobal(image.topLeft()), image.size()) << std::endl;
}

void DemoWindow::closeEvent(QCloseEvent* event) {
  // Set first, so a `showLatestFrame` already queued shows nothing once the window closes.
  m_closing = true;
  m_pipeline.halt();
  event->accept();
}

}  // namespace Valdoran
