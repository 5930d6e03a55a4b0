import { mountPage } from '../../common/mountPage';
import { AppShell } from './AppShell';

import './index.css';

// The main window is built on the page document itself ("index.html"), route windows on their
// route path. The document's own name means the route "/": rewrite it before anything reads the
// location, so that the router and every "path is exactly /" rule see the main window as such.
if (window.location.pathname.toLowerCase() === '/index.html') {
  const { search, hash } = window.location;
  window.history.replaceState(window.history.state, '', `/${search}${hash}`);
}

mountPage(<AppShell />);
