/*
 * Rates one speaker: it starts from a basic rating Ro, takes off the delay and echo impairment Id
 * and a loss-dependent equipment impairment, and maps the result to MOS. init() sets the
 * parameters, then Ro, then the echo inputs, and runs CalId() last because that reads them all.
 * Calculate() uses the stored Ro, Is and Id, so after GetRo() or GetIs() Id follows only once
 * CalId() has run again.
 */
#include "diagnostics/qoe/QoEM_G107.h"

#include <cmath>

namespace QoEM {

namespace {
constexpr double kDefaultNo = -68.0929768744624;  // No of the noise formula for the default parameters
double P10(double x) { return std::pow(10.0, x / 10.0); }
}  // namespace

void QoEM_G107::init() {
    Nc = -70;
    Nfor = -96;
    Ps = 35;
    Pr = 35;
    SLR = 8;
    RLR = 2;
    STMR = 15;
    Dr = 3;
    LSTR = 18;
    Ds = 3;
    delay0 = 0;
    TELR0 = 65;
    WEPL = 110;
    IeOverall = 20;
    IeNetwork = 3;
    MOSmax = 4.5f;
    A = 0;
    // Gives Ro = 20 - 1.5 * (8 - 68.09), about 110.1; with zero delay CalId() then yields an Id of
    // about 0.15.
    GetRoInit(8, 2, 35, 35);
    m_T = m_Ta = delay0 / 2.0;
    m_Tr = delay0;
    m_TELR = TELR0;
    m_Is = 0;
    m_Id = CalId();
}

void QoEM_G107::TakeLoudness(float slr, float rlr, float ps, float pr) {
    m_SLR = slr > 0 ? slr : SLR;
    m_RLR = rlr > 0 ? rlr : RLR;
    m_Ps = ps > 0 ? ps : Ps;
    m_Pr = pr > 0 ? pr : Pr;
    LSTR = STMR + Dr;
}

void QoEM_G107::GetRoInit(float slr, float rlr, float ps, float pr) {
    TakeLoudness(slr, rlr, ps, pr);
    m_No = kDefaultNo;
    m_Ro = 20.0 - 1.5 * (m_SLR + m_No);
}

void QoEM_G107::GetRo(float slr, float rlr, float ps, float pr) {
    TakeLoudness(slr, rlr, ps, pr);
    const double Nfo = Nfor + m_RLR;
    const double Nos = m_Ps - m_SLR - Ds - 97.0;
    const double Pre = m_Pr + 10.0 * std::log10(1.0 + P10(10.0 - LSTR));
    const double Nor = m_RLR - 121.0 + Pre + 0.008 * (Pre - 35.0) * (Pre - 35.0);
    // Levels in dB add as powers, hence P10. With the parameters of init() the terms are -70, -73,
    // about -83.4 and -94, which sum to about -68.09, the value of kDefaultNo.
    m_No = 10.0 * std::log10(P10(Nc) + P10(Nos) + P10(Nor) + P10(Nfo));
    m_Ro = 20.0 - 1.5 * (m_SLR + m_No);
}

void QoEM_G107::GetIs(float delay, double telr) {
    m_T = m_Ta = delay / 2.0;
    m_Tr = delay;
    m_TELR = telr > 0 ? telr : TELR0;
    m_Is = 0;
}

double QoEM_G107::CalId() {
    double Idd = 0.0;
    if (m_Ta > 100.0) {
        const double X = std::log10(m_Ta / 100.0) / 0.3010299956639812;
        Idd = 25.0 * (std::pow(1.0 + std::pow(X, 6), 1.0 / 6) - 3.0 * std::pow(1.0 + std::pow(X / 3.0, 6), 1.0 / 6) + 2.0);
    }
    const double Rle = 10.5 * (WEPL + 7.0) * std::pow(m_Tr + 1.0, -0.25);
    const double d = m_Ro - Rle;
    const double Idle = d / 2.0 + std::sqrt(d * d / 4.0 + 169.0);
    double TERV = m_TELR - 40.0 * std::log10((1.0 + m_T / 10.0) / (1.0 + m_T / 150.0)) + 6.0 * std::exp(-0.3 * m_T * m_T);
    // Both branches give 18 at T = 100, so the curve has no step there.
    TERV += m_T < 100.0 ? 0.08 * m_T + 10.0 : 18.0;
    const double Roe = -1.5 * (m_No - m_RLR);
    const double Re = 80.0 + 3.0 * (TERV - 14.0);
    const double e = Roe - Re;
    // At T = 0 the last factor is 0: without delay there is no talker echo impairment.
    const double Idte = (e / 2.0 + std::sqrt(e * e / 4.0 + 100.0) - 1.0) * (1.0 - std::exp(-m_T));
    m_Id = Idte + Idle + Idd;
    return m_Id;
}

float QoEM_G107::MosFromR(double r, float mosMax) {
    if (r > 100.0) return mosMax;
    if (r < 0.0) return 1.0f;
    return static_cast<float>(1.0 + 0.035 * r + r * (r - 60.0) * (100.0 - r) * 7e-6);
}

void QoEM_G107::Calculate(QoEM_SpkDataStat& stat) const {
    const double Ppl = stat.effLoss;
    const double n = stat.plc >= 1 ? stat.plc : 1;
    // A larger multi-packet share damps the loss less: with effLoss 10 and plc 10, silent 0 gives
    // burstR 1 and x = 10 / 30, while silent 10 gives burstR 2 and x = 10 / 25.
    const double burstR = (stat.silent + n) / n;
    // Ppl / BurstR + 20 stays positive for Ppl >= 0; a negative Ppl (never
    // produced by the flow set) is treated as no loss.
    const double x = Ppl > 0 ? Ppl / (Ppl / burstR + 20.0) : 0.0;
    const double ieNet = IeNetwork + (95.0 - IeNetwork) * x;
    const double ieAll = IeOverall + (95.0 - IeOverall) * x;
    const double base = m_Ro - m_Is - m_Id;
    const double rNet = (base - ieNet + A) / 1.29;
    const double s = stat.playSpeed;
    const double rAll = (base - ieAll + A) / 1.29 - 15.0 * std::fabs(s - 1.0) / 1.29;
    float mosNet = MosFromR(rNet, MOSmax);
    float mos = MosFromR(rAll, MOSmax);
    // The polynomial dips just below 1 for small positive ratings (r = 3 gives about 0.99), hence
    // the floor.
    stat.mosNet = mosNet < 1.0f ? 1.0f : mosNet;
    stat.mos = mos < 1.0f ? 1.0f : mos;
    stat.rNet = static_cast<int32_t>(rNet);
    stat.r = static_cast<int32_t>(rAll);
}

}  // namespace QoEM
