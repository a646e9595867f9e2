/*
 * The module "./novnc.js": the VNC library's client class. The library
 * probes for hardware video decoding when it loads, which the desktop's web
 * view does not carry through; it is taken away before the library runs.
 */
import "./noVideoDecoder";
import RFB from "@novnc/novnc";

export default RFB;
