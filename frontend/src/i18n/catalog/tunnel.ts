import type { Family } from "./family";

export const tunnel: Family = {
  ko: {
    "tunnel.tunnelModel.closingText": "{n, plural, other {터널 #개가 닫힙니다}}",
  },
  en: {
    "tunnel.tunnelModel.closingText": "{n, plural, one {# tunnel will be closed} other {# tunnels will be closed}}",
  },
};
