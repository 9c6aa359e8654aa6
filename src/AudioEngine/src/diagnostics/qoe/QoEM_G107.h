#pragma once
// E-model (ITU-T G.107 structure) of the QoE monitor: turns one speaker's
// loss percentages into a network rating (equipment impairment 3) and an
// overall rating (equipment impairment 20 plus a play-speed penalty), each
// as R and MOS. R is divided by 1.29 before the MOS mapping.
//
// This is not the jitter buffer's CAudioEMOS: that one rates delay and loss
// with its own impairment curves; this one keeps the delay model fixed at its
// initial values and weighs the loss by burstiness (single against
// multi-packet losses), with its own noise, loudness and echo parameters.
//
// Threads:
//  1. One owner thread (the monitor's); no lock, no allocation.
//
//   QoEM::QoEM_G107 m;            // init() runs in the constructor
//   QoEM::QoEM_SpkDataStat s;     // s.effLoss, s.plc, s.silent in %, s.playSpeed
//   m.Calculate(s);               // writes s.mosNet, s.mos, s.rNet, s.r
#include "diagnostics/qoe/QoEM_Types.h"

namespace QoEM {

class QoEM_G107 {
public:
    QoEM_G107() { init(); }

    // Sets the parameters and the working values (Ro, Is, Id) of the model.
    void init();
    // Loudness (dB) and room noise (dB(A)); values not above 0 take the
    // stored parameter. Ro from the constant default noise No.
    void GetRoInit(float SLR, float RLR, float Ps, float Pr);
    // The same with No computed from the noise formula.
    void GetRo(float SLR, float RLR, float Ps, float Pr);
    // One-way delay (ms) and talker echo loudness rating (dB, <= 0: default).
    void GetIs(float delay, double TELR);
    double CalId();
    void Calculate(QoEM_SpkDataStat& stat) const;

    static float MosFromR(double r, float mosMax);

    double Ro() const { return m_Ro; }
    double No() const { return m_No; }
    double Id() const { return m_Id; }

private:
    void TakeLoudness(float SLR, float RLR, float Ps, float Pr);

    // Parameters.
    float Nc = -70, Nfor = -96, Ps = 35, Pr = 35, SLR = 8, RLR = 2, STMR = 15, Dr = 3, LSTR = 18, Ds = 3;
    float delay0 = 0, TELR0 = 65, WEPL = 110, IeOverall = 20, IeNetwork = 3, MOSmax = 4.5f, A = 0;
    // Working values.
    double m_No = 0, m_TELR = 0, m_Tr = 0, m_T = 0, m_Ta = 0, m_SLR = 0, m_RLR = 0, m_Ps = 0, m_Pr = 0;
    double m_Ro = 0, m_Is = 0, m_Id = 0;
};

}  // namespace QoEM
