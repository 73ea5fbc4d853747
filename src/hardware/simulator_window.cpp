// The box simulator's window (Qt Widgets): the axes by hand, the drift and the plug.

#include "hardware/simulator.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <memory>

namespace hardware {

namespace {

// The window: one slider per channel (turning one stops the drift), where "level,
// due south" is (and a button that points there), the drift switch and the plug.
// It follows the simulator through its change listener, not a timer.
//
// A slider shows its channel's count from the count the window opened at, half a turn
// either way, so that both start in the middle and the axis can be turned both ways. One
// pixel of a slider is more than a degree; the fine steps are the buttons (0.1 and 1
// degree) and the keys of a slider that has the focus (arrows 0.1, Page Up/Down 1 degree).
class TSimulatorWindow : public QWidget {
  public:
    explicit TSimulatorWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
        setObjectName("Simulator_view");
        setWindowTitle("Encoder box simulator");
        auto* grid = new QGridLayout(this);
        const char* names[2] = {"First channel (azimuth)", "Second channel (altitude)"};
        std::shared_ptr<TBoxSimulator> simulator = current_simulator();
        int32_t turn = simulator ? simulator->counts_per_turn() : 16384;
        turn_ = turn;
        const int32_t tenth = std::max<int32_t>(1, static_cast<int32_t>(std::lround(turn / 3600.0)));
        const int32_t degree = std::max<int32_t>(1, static_cast<int32_t>(std::lround(turn / 360.0)));
        for (int i = 0; i < 2; ++i) {
            centre_[i] = simulator ? simulator->axis(i) : 0;
            grid->addWidget(new QLabel(names[i], this), i, 0);
            sliders_[i] = new QSlider(Qt::Horizontal, this);
            sliders_[i]->setObjectName(i == 0 ? "S_first" : "S_second");
            sliders_[i]->setRange(-(turn / 2), turn - turn / 2 - 1);
            sliders_[i]->setSingleStep(tenth);
            sliders_[i]->setPageStep(degree);
            sliders_[i]->setMinimumWidth(240);
            grid->addWidget(sliders_[i], i, 1);
            values_[i] = new QLabel(this);
            values_[i]->setMinimumWidth(60);
            grid->addWidget(values_[i], i, 2);
            // valueChanged is blocked while refresh() moves the slider, so it
            // comes only from the user.
            connect(sliders_[i], &QSlider::valueChanged, this,
                    [this, i](int value) { take_slider(i, value); });
            const struct {
                const char* name;
                const char* text;
                int32_t counts;
            } steps[] = {{"minus1", "\u22121\u00B0", -degree},
                         {"minus01", "\u22120.1\u00B0", -tenth},
                         {"plus01", "+0.1\u00B0", tenth},
                         {"plus1", "+1\u00B0", degree}};
            for (int k = 0; k < 4; ++k) {
                auto* step = new QPushButton(QString::fromUtf8(steps[k].text), this);
                step->setObjectName(QString("B_%1_%2").arg(i == 0 ? "first" : "second", steps[k].name));
                step->setAutoDefault(false);
                grid->addWidget(step, i, 3 + k);
                connect(step, &QPushButton::clicked, this, [this, i, counts = steps[k].counts] { turn_by(i, counts); });
            }
        }
        auto* hint = new QLabel(QString::fromUtf8("Fine steps: the buttons, or a slider's arrow keys (0.1\u00B0) and "
                                                  "Page Up/Down (1\u00B0). On a box wired as usual, left on the first channel is the "
                                                  "wizard's \"Turn left\", right on the second its \"Tilt up\"."),
                                this);
        hint->setObjectName("L_steps");
        hint->setWordWrap(true);
        grid->addWidget(hint, 2, 0, 1, 7);
        direction_ = new QLabel(this);
        direction_->setObjectName("L_direction");
        grid->addWidget(direction_, 3, 0, 1, 7);
        south_ = new QLabel(this);
        south_->setObjectName("L_south");
        grid->addWidget(south_, 4, 0, 1, 3);
        auto* go_south = new QPushButton("Point there", this);
        go_south->setObjectName("B_south");
        grid->addWidget(go_south, 4, 3, 1, 4);
        connect(go_south, &QPushButton::clicked, this, [] {
            if (std::shared_ptr<TBoxSimulator> s = current_simulator()) {
                s->set_drift(false);
                s->point({180.0, 0.0});
            }
        });
        drift_ = new QCheckBox("Drift", this);
        drift_->setObjectName("C_drift");
        grid->addWidget(drift_, 5, 0, 1, 3);
        connect(drift_, &QCheckBox::toggled, this, [](bool on) {
            if (std::shared_ptr<TBoxSimulator> s = current_simulator()) s->set_drift(on);
        });
        plug_ = new QPushButton("Unplug", this);
        plug_->setObjectName("B_unplug");
        grid->addWidget(plug_, 5, 3, 1, 4);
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
                sliders_[i]->setValue(offset(i, simulator->axis(i)));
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
    // A count as the slider shows it: from the window's opening count, within half a turn.
    int offset(int i, int32_t count) const {
        int32_t d = ((count - centre_[i]) % turn_ + turn_) % turn_;
        if (d >= turn_ - turn_ / 2) d -= turn_;
        return static_cast<int>(d);
    }
    void take_slider(int i, int value) {
        std::shared_ptr<TBoxSimulator> simulator = current_simulator();
        if (!simulator) return;
        simulator->set_drift(false);
        simulator->set_axis(i, ((centre_[i] + value) % turn_ + turn_) % turn_);
        refresh();
    }
    void turn_by(int i, int32_t counts) {
        std::shared_ptr<TBoxSimulator> simulator = current_simulator();
        if (!simulator) return;
        simulator->set_drift(false);
        simulator->turn_axis(i, counts);
        refresh();
    }

    int32_t turn_ = 16384;
    int32_t centre_[2] = {0, 0};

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
