// The box simulator's window (Qt Widgets): the axes by hand, the drift and the plug.

#include "hardware/simulator.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QWidget>

#include <algorithm>
#include <memory>

namespace hardware {

namespace {

// The window: one slider per channel (turning one stops the drift), where "level,
// due south" is (and a button that points there), the drift switch and the plug.
// It follows the simulator through its change listener, not a timer.
class TSimulatorWindow : public QWidget {
  public:
    explicit TSimulatorWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
        setObjectName("Simulator_view");
        setWindowTitle("Encoder box simulator");
        auto* grid = new QGridLayout(this);
        const char* names[2] = {"First channel (azimuth)", "Second channel (altitude)"};
        std::shared_ptr<TBoxSimulator> simulator = current_simulator();
        int32_t turn = simulator ? simulator->counts_per_turn() : 16384;
        for (int i = 0; i < 2; ++i) {
            grid->addWidget(new QLabel(names[i], this), i, 0);
            sliders_[i] = new QSlider(Qt::Horizontal, this);
            sliders_[i]->setObjectName(i == 0 ? "S_first" : "S_second");
            sliders_[i]->setRange(0, turn - 1);
            sliders_[i]->setPageStep(std::max(1, turn / 360)); // about a degree
            sliders_[i]->setMinimumWidth(240);
            grid->addWidget(sliders_[i], i, 1);
            values_[i] = new QLabel(this);
            values_[i]->setMinimumWidth(60);
            grid->addWidget(values_[i], i, 2);
            // valueChanged is blocked while refresh() moves the slider, so it
            // comes only from the user.
            connect(sliders_[i], &QSlider::valueChanged, this,
                    [this, i](int value) { take_slider(i, value); });
        }
        direction_ = new QLabel(this);
        direction_->setObjectName("L_direction");
        grid->addWidget(direction_, 2, 0, 1, 3);
        south_ = new QLabel(this);
        south_->setObjectName("L_south");
        grid->addWidget(south_, 3, 0, 1, 2);
        auto* go_south = new QPushButton("Point there", this);
        go_south->setObjectName("B_south");
        grid->addWidget(go_south, 3, 2);
        connect(go_south, &QPushButton::clicked, this, [] {
            if (std::shared_ptr<TBoxSimulator> s = current_simulator()) {
                s->set_drift(false);
                s->point({180.0, 0.0});
            }
        });
        drift_ = new QCheckBox("Drift", this);
        drift_->setObjectName("C_drift");
        grid->addWidget(drift_, 4, 0, 1, 2);
        connect(drift_, &QCheckBox::toggled, this, [](bool on) {
            if (std::shared_ptr<TBoxSimulator> s = current_simulator()) s->set_drift(on);
        });
        plug_ = new QPushButton("Unplug", this);
        plug_->setObjectName("B_unplug");
        grid->addWidget(plug_, 4, 2);
        connect(plug_, &QPushButton::clicked, this, [] {
            if (std::shared_ptr<TBoxSimulator> s = current_simulator()) {
                if (s->plugged())
                    s->unplug();
                else
                    s->plug();
            }
        });
        if (simulator) {
            // Called on the simulator's threads: the refresh is posted to this window.
            // Posted events die with the window, and the listener is removed
            // before the window goes.
            watched_ = simulator;
            simulator->set_change_listener([this] {
                QMetaObject::invokeMethod(
                    this, [this] { refresh(); }, Qt::QueuedConnection);
            });
        }
        refresh();
    }
    ~TSimulatorWindow() override {
        if (watched_) watched_->set_change_listener(nullptr);
    }

    void refresh() {
        std::shared_ptr<TBoxSimulator> simulator = current_simulator();
        if (!simulator) return;
        for (int i = 0; i < 2; ++i) {
            if (!sliders_[i]->isSliderDown()) {
                QSignalBlocker block(sliders_[i]);
                sliders_[i]->setValue(simulator->axis(i));
            }
            values_[i]->setText(QString::number(simulator->axis(i)));
        }
        const TTrueDirection d = simulator->direction();
        direction_->setText(
            QString("Tube: azimuth %1\u00B0, altitude %2\u00B0").arg(d.az, 0, 'f', 2).arg(d.alt, 0, 'f', 2));
        if (auto south = simulator->level_south_counts())
            south_->setText(
                QString("Level, due south: first %1, second %2").arg(south->first).arg(south->second));
        else
            south_->setText("Level, due south: out of the mount's reach");
        QSignalBlocker block(drift_);
        drift_->setChecked(simulator->drift());
        plug_->setText(simulator->plugged() ? "Unplug" : "Plug in");
    }

  private:
    void take_slider(int i, int value) {
        std::shared_ptr<TBoxSimulator> simulator = current_simulator();
        if (!simulator) return;
        simulator->set_drift(false);
        simulator->set_axis(i, value);
        refresh();
    }

    std::shared_ptr<TBoxSimulator> watched_;
    QSlider* sliders_[2] = {nullptr, nullptr};
    QLabel* values_[2] = {nullptr, nullptr};
    QLabel* direction_ = nullptr;
    QLabel* south_ = nullptr;
    QCheckBox* drift_ = nullptr;
    QPushButton* plug_ = nullptr;
};

} // namespace

void show_simulator_window(QWidget* parent) {
    if (!current_simulator()) return;
    auto* window = qobject_cast<QWidget*>(simulator_window());
    if (!window) {
        window = new TSimulatorWindow(parent);
        set_simulator_window(window);
    }
    window->show();
    window->raise();
}

} // namespace hardware
