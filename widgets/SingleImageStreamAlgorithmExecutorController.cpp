/*
 * Controls a single-image stream algorithm executor: four controls mirror its queue size, image
 * index, GPU and blocking properties, and a chooser with a start button picks the stream algorithm
 * by name. The constructor fills the controls and subscribes to parameter changes. init connects
 * the handlers and subscribes to output changes, which arrive on other threads and are posted to
 * the panel's thread. Once the executor holds an algorithm, onOutputChanged hides the chooser and
 * adds that algorithm's own controller, made by the factory registry, to the same controller
 * display. Handlers run through guarded, which logs failures and refreshes the controls.
 */
#include "SingleImageStreamAlgorithmExecutorController.h"

#include "ui_SingleImageStreamAlgorithmExecutorController.h"

#include "streams/SingleImageStreamAlgorithmExecutor.h"

#include "host/algorithm/FactoryRegistry.h"
#include "host/core/Log.h"
#include "host/gui/ControllerDisplay.h"
#include "host/gui/DefaultControllerDecorator.h"
#include "host/gui/QtHelpers.h"

#include <QCoreApplication>

#include <exception>
#include <string>

namespace Valdoran::US {
namespace {

constexpr char const* kSingleImageStreamAlgorithmExecutorControllerCategory = "SingleImageStreamAlgorithmExecutorController";

}  // namespace

SingleImageStreamAlgorithmExecutorController::SingleImageStreamAlgorithmExecutorController(
    SingleImageStreamAlgorithmExecutor* executor)
    : StreamControllerBase(executor, false),
      m_form(std::make_unique<Ui_SingleImageStreamAlgorithmExecutorController>()),
      m_executor(executor) {
  m_form->setupUi(this);
  // The controls are filled before the subscription, so the first refresh is not a posted one.
  updateGUI();
  // Parameters may change on any thread; the panel follows on its own.
  m_executor->signalParametersChanged.connect(
      this, [this] { QMetaObject::invokeMethod(this, [this] { updateGUI(); }, Qt::AutoConnection); });
}

SingleImageStreamAlgorithmExecutorController::~SingleImageStreamAlgorithmExecutorController() {
  // First, so that no callback posts to a panel that is going.
  disconnectAll();
  // The dependent controller is taken off its display before it is destroyed.
  removeDependentController();
}

template <typename F>
void SingleImageStreamAlgorithmExecutorController::guarded(char const* handler, F&& work) {
  QtHelpers::guardSlot(kSingleImageStreamAlgorithmExecutorControllerCategory, handler, std::forward<F>(work), [this] { updateGUI(); });
}

void SingleImageStreamAlgorithmExecutorController::updateGUI() {
  QtHelpers::setSilent(m_form->spinBox_queueSize, m_executor->queueSize.value());
  QtHelpers::setSilent(m_form->spinBox_imageIndex, m_executor->imageIndex.value());
  QtHelpers::setSilent(m_form->checkBox_gpu, m_executor->processOnGpu.value());
  QtHelpers::setSilent(m_form->checkBox_blocking, m_executor->forceBlocking.value());

  std::string const name = m_executor->streamAlgorithmName();
  // An empty name leaves the chooser as it is.
  if (name.empty()) return;
  QString const text = QString::fromStdString(name);
  QComboBox* const chooser = m_form->comboBox_alg;
  // An exact, case-sensitive match is required; an unknown name is appended so that setCurrentText
  // finds an item to select.
  if (chooser->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0) chooser->addItem(text);
  chooser->setCurrentText(text);
}

void SingleImageStreamAlgorithmExecutorController::init() {
  // Filled before the connections below, so showing the current values runs no handler and writes
  // nothing back.
  m_form->spinBox_queueSize->setValue(m_executor->queueSize.value());
  m_form->spinBox_imageIndex->setValue(m_executor->imageIndex.value());
  m_form->checkBox_gpu->setChecked(m_executor->processOnGpu.value());
  m_form->checkBox_blocking->setChecked(m_executor->forceBlocking.value());

  connect(m_form->spinBox_queueSize, qOverload<int>(&QSpinBox::valueChanged), this,
          &SingleImageStreamAlgorithmExecutorController::onQueueSizeChanged);
  connect(m_form->spinBox_imageIndex, qOverload<int>(&QSpinBox::valueChanged), this,
          &SingleImageStreamAlgorithmExecutorController::onImageIndexChanged);
  connect(m_form->checkBox_gpu, &QCheckBox::toggled, this,
          &SingleImageStreamAlgorithmExecutorController::onRunOnGPUChanged);
  connect(m_form->checkBox_blocking, &QCheckBox::toggled, this,
          &SingleImageStreamAlgorithmExecutorController::onBlockingChanged);
  connect(m_form->pushButton_start, &QPushButton::clicked, this,
          &SingleImageStreamAlgorithmExecutorController::onStart);

  // If the executor already holds its algorithm, the switch is made now, since that announcement
  // may have come before this subscription.
  if (m_executor->isOutputTaken() && m_executor->algorithm()) onOutputChanged();

  // The executor announces its new algorithm on the thread that created it
  // (its worker, or the input's emitting thread); the panel changes on its
  // own thread only.
  m_executor->signalOutputChanged.connect(
      this, [this] { QMetaObject::invokeMethod(this, "onOutputChanged", Qt::AutoConnection); });
}

void SingleImageStreamAlgorithmExecutorController::onQueueSizeChanged(int value) {
  guarded("Setting the queue size", [&] { m_executor->queueSize = value; });
}

void SingleImageStreamAlgorithmExecutorController::onImageIndexChanged(int value) {
  guarded("Setting the image index", [&] { m_executor->imageIndex = value; });
}

void SingleImageStreamAlgorithmExecutorController::onRunOnGPUChanged(bool value) {
  guarded("Setting processing on the GPU", [&] { m_executor->processOnGpu = value; });
}

void SingleImageStreamAlgorithmExecutorController::onBlockingChanged(bool value) {
  guarded("Setting blocking processing", [&] { m_executor->forceBlocking = value; });
}

void SingleImageStreamAlgorithmExecutorController::onStart() {
  guarded("Starting the stream algorithm", [&] {
    // The chooser's text, including an entry added by updateGUI, names the algorithm to run.
    m_executor->setStreamAlgorithmName(m_form->comboBox_alg->currentText().toStdString());
    StreamControllerBase::init();
  });
}

// Hides the chooser permanently; the two separately guarded steps let the base init run even when
// creating the controller fails.
void SingleImageStreamAlgorithmExecutorController::onOutputChanged() {
  m_form->label_alg->hide();
  m_form->comboBox_alg->hide();
  m_form->pushButton_start->hide();
  guarded("Creating the controller of the stream algorithm", [&] { createDependentController(); });
  guarded("Initialising the stream controller", [&] { StreamControllerBase::init(); });
}

void SingleImageStreamAlgorithmExecutorController::removeDependentController() {
  if (!m_dependentController) return;
  if (ControllerDisplay* display = m_dependentController->controllerDisplay())
    display->removeController(m_dependentController.get());
  // Resetting the owner destroys the controller.
  m_dependentController.reset();
}

void SingleImageStreamAlgorithmExecutorController::createDependentController() {
  // The previous controller drives an algorithm the executor has replaced.
  removeDependentController();
  Algorithm* const inner = m_executor->algorithm();
  // Without an algorithm no controller is made, and the old one is already gone.
  if (!inner) return;
  m_dependentController = FactoryRegistry::get().createAlgorithmController(inner);
  // The registry may have no controller for this algorithm; then nothing is shown.
  if (!m_dependentController) return;
  if (ControllerDisplay* display = controllerDisplay()) display->addController(m_dependentController.get());
  // Only a DefaultControllerDecorator is adjusted: it is made non-collapsible and titled with the
  // translated prefix and the algorithm's factory name.
  if (auto* decorator = dynamic_cast<DefaultControllerDecorator*>(m_dependentController->getDecorator())) {
    decorator->setCollapsible(false);
    std::string const prefix =
        QCoreApplication::translate("SingleImageStreamAlgorithmExecutorController", "Stream: ").toStdString();
    decorator->setTitleOverride(prefix + inner->factoryInfo().name);
  }
}

}  // namespace Valdoran::US
